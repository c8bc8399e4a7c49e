// Readable names for parameterised tests whose cases are plain structs: the case's number and its
// fields, as in "3_14_44100", rather than GoogleTest's dump of the struct's bytes (which holds
// pointers, and so differs from build to build). Use as
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(...), test_support::CaseName{});
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace test_support {

namespace case_name_detail {

struct AnyField {
  template <typename T>
  operator T() const;  // never called: only counts what the braces take
};

template <typename T, typename... Fields>
constexpr size_t field_count() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; }) return field_count<T, Fields..., AnyField>();
  else return sizeof...(Fields);
}

// Only letters, digits and underscores, as GoogleTest allows in a name: "-1.5" becomes "m1p5".
inline std::string clean(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    else if (c == '-') out += 'm';
    else if (c == '.') out += 'p';
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

template <typename T>
std::string field(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return value ? "yes" : "no";
  } else if constexpr (std::is_enum_v<V>) {
    return clean(std::to_string(static_cast<long long>(value)));
  } else if constexpr (std::is_integral_v<V>) {
    return clean(std::to_string(static_cast<long long>(value)));
  } else if constexpr (std::is_pointer_v<V> && std::is_convertible_v<V, std::string_view>) {
    return value ? clean(std::string_view(value).substr(0, 24)) : "null";
  } else if constexpr (std::is_convertible_v<V, std::string_view>) {
    return clean(std::string_view(value).substr(0, 24));
  } else if constexpr (requires(std::ostream& os) { os << value; }) {
    std::ostringstream os;
    os << value;
    return clean(os.str().substr(0, 24));
  } else if constexpr (requires { value.size(); }) {
    return "n" + std::to_string(value.size());  // a list of something: how many
  } else {
    return "x";
  }
}

template <typename... Fields>
std::string join(const Fields&... fields) {
  std::string out;
  ((out += "_" + field(fields)), ...);
  return out;
}

template <typename T>
std::string fields_of(const T& c) {
  constexpr size_t n = field_count<T>();
  if constexpr (n == 1) { const auto& [a] = c; return join(a); }
  else if constexpr (n == 2) { const auto& [a, b] = c; return join(a, b); }
  else if constexpr (n == 3) { const auto& [a, b, d] = c; return join(a, b, d); }
  else if constexpr (n == 4) { const auto& [a, b, d, e] = c; return join(a, b, d, e); }
  else if constexpr (n == 5) { const auto& [a, b, d, e, f] = c; return join(a, b, d, e, f); }
  else if constexpr (n == 6) { const auto& [a, b, d, e, f, g] = c; return join(a, b, d, e, f, g); }
  else if constexpr (n == 7) { const auto& [a, b, d, e, f, g, h] = c; return join(a, b, d, e, f, g, h); }
  else if constexpr (n == 8) { const auto& [a, b, d, e, f, g, h, i] = c; return join(a, b, d, e, f, g, h, i); }
  else return "";
}

}  // namespace case_name_detail

struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    std::string name = std::to_string(info.index) + case_name_detail::fields_of(info.param);
    if (name.size() > 64) name.resize(64);
    while (name.back() == '_') name.pop_back();
    return name;
  }
};

}  // namespace test_support
