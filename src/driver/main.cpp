#include "driver/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  insertquote::platform::InitProcess();
  return insertquote::Main(argc, argv);
}
