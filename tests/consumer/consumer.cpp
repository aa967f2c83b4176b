// A C++ program that links the installed library through find_package.
#include <ombrix.h>

#include <cstdio>
#include <string>

int main() {
  const std::string version = ombrix_version();
  const int x64 = ombrix_has_feature("x64");
  std::printf("%s x64=%d cores=%d\n", version.c_str(), x64, ombrix_logical_cores());
  return version == OMBRIX_VERSION_STRING && x64 == 1 ? 0 : 1;
}
