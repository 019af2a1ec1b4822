#include <iostream>

#include "tools/fake_connect_server/run.h"

int main(int argc, char** argv) {
  return fake_connect::demo::RunServer(argc, argv, std::cout, std::cerr);
}
