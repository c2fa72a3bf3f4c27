/*
 * A class template that derives from Base<T> and gives its two string pointers their initial
 * values in the class body.
 */
#include <vector>
#include "thing.hh"
namespace ns {
template <typename T> class Thing : public Base<T> {
  // The suffix makes this an unsigned long long, 127.
  static constexpr auto k = 0x7fULL;
  std::string name() const { return "_private_name"; }
  const char *raw = R"(raw string)";
  const char *path = "dir/file.hh";
  int operator<=>(const Thing &) const = default;
};
}  // namespace ns
