// The C program's loop, through the C++ compiler and its own flags.
#include <cstdio>
#include <numeric>
#include <vector>

int main() {
  std::vector<float> a(1024);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i) * 0.5f;
  const float sum = std::inner_product(a.begin(), a.end(), a.begin(), 0.0f);
  std::printf("sum %.0f\n", static_cast<double>(sum));
  return 0;
}
