#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>
// Boost.JSON's own shortest round-trip double formatting (Ryu). It is exported
// by the compiled library; the version is pinned by the build.
#include <boost/json/detail/format.hpp>

#include "util/json_writer.h"
#include "util/utf8.h"
#include "util/util.h"

namespace peldra::util {

namespace {

void write(JsonWriter& w, json::value const& v);

void writeDouble(JsonWriter& w, double d) {
  // Boost would write NaN and Infinity, which no JSON reader accepts; like
  // JSON.stringify, non-finite numbers become null.
  if (!std::isfinite(d)) {
    w.null();
    return;
  }
  char buf[json::detail::max_number_chars + 1];
  w.raw(std::string_view(buf, json::detail::format_double(buf, d)));
}

using Member = json::key_value_pair const*;

bool byKey(Member a, Member b) { return a->key() < b->key(); }

// Keys with invalid UTF-8 are written as their repaired text, and they sort by
// it, so the output is in byte order as written. Repair can make two keys
// equal; the first in insertion order is kept so no key appears twice.
void writeObjectRepaired(JsonWriter& w, json::object const& obj) {
  std::vector<std::pair<std::string, Member>> members;
  members.reserve(obj.size());
  for (auto const& kv : obj) members.emplace_back(toValidUtf8(kv.key()), &kv);
  std::stable_sort(members.begin(), members.end(),
                   [](auto const& a, auto const& b) { return a.first < b.first; });
  w.beginObject();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0 && members[i].first == members[i - 1].first) continue;
    w.textKey(members[i].first);
    write(w, members[i].second->value());
  }
  w.endObject();
}

void writeObject(JsonWriter& w, json::object const& obj) {
  constexpr std::size_t kInline = 16;
  std::array<Member, kInline> local;
  std::vector<Member> heap;
  Member* begin = local.data();
  if (obj.size() > kInline) {
    heap.resize(obj.size());
    begin = heap.data();
  }
  Member* end = begin;
  for (auto const& kv : obj) {
    if (!isValidUtf8(kv.key())) {
      writeObjectRepaired(w, obj);
      return;
    }
    *end++ = &kv;
  }
  std::sort(begin, end, byKey);
  w.beginObject();
  // Each key was checked just above: the writer does not check it again.
  for (Member* m = begin; m != end; ++m) {
    w.textKey((*m)->key());
    write(w, (*m)->value());
  }
  w.endObject();
}

void write(JsonWriter& w, json::value const& v) {
  switch (v.kind()) {
    case json::kind::null: w.null(); break;
    case json::kind::bool_: w.boolean(v.get_bool()); break;
    case json::kind::int64: w.number(v.get_int64()); break;
    case json::kind::uint64: w.number(v.get_uint64()); break;
    case json::kind::double_: writeDouble(w, v.get_double()); break;
    case json::kind::string: w.string(v.get_string()); break;
    case json::kind::array:
      w.beginArray();
      for (auto const& item : v.get_array()) write(w, item);
      w.endArray();
      break;
    case json::kind::object: writeObject(w, v.get_object()); break;
  }
}

// The handler of Boost's own parser, except for doubles: Boost 1.81 converts
// them with a fast method that is off by one unit in the last place for about
// one value in ten, so the page would not get back the numbers it saved. The
// number's text is converted again with the correctly rounded from_chars.
struct PreciseHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack stack;
  std::string number;  // earlier pieces of a number split across writes

  explicit PreciseHandler(json::storage_ptr sp) { stack.reset(std::move(sp)); }

  using ec_t = boost::system::error_code;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(std::size_t n, ec_t&) { stack.push_object(n); return true; }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) { stack.push_array(n); return true; }
  bool on_key_part(json::string_view s, std::size_t, ec_t&) { stack.push_chars(s); return true; }
  bool on_key(json::string_view s, std::size_t, ec_t&) { stack.push_key(s); return true; }
  bool on_string_part(json::string_view s, std::size_t, ec_t&) { stack.push_chars(s); return true; }
  bool on_string(json::string_view s, std::size_t, ec_t&) { stack.push_string(s); return true; }
  bool on_number_part(json::string_view s, ec_t&) { number.append(s.data(), s.size()); return true; }
  bool on_int64(std::int64_t i, json::string_view, ec_t&) { number.clear(); stack.push_int64(i); return true; }
  // An integer literal beyond 64 bits arrives as a double; it is kept only
  // when that double is the literal's exact value.
  static bool exactInteger(std::string_view digits, double d) {
    bool const negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (!std::isfinite(d)) return false;
    char buf[400];
    int const n = std::snprintf(buf, sizeof buf, "%.0f", std::fabs(d));
    return n > 0 && static_cast<std::size_t>(n) < sizeof buf && std::string_view(buf, static_cast<std::size_t>(n)) == digits;
  }
  bool on_uint64(std::uint64_t u, json::string_view, ec_t&) { number.clear(); stack.push_uint64(u); return true; }
  bool on_double(double d, json::string_view s, ec_t&) {
    std::string_view digits(s.data(), s.size());
    if (!number.empty()) {
      number.append(digits);
      digits = number;
    }
    double exact = 0;
    auto const r = std::from_chars(digits.data(), digits.data() + digits.size(), exact);
    // Out of range keeps Boost's own answer (infinity or zero).
    if (r.ec == std::errc{} && r.ptr == digits.data() + digits.size()) d = exact;
    bool const integerLiteral = digits.find_first_of(".eE") == std::string_view::npos;
    if (integerLiteral && !exactInteger(digits, d))
      d = digits.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    number.clear();
    stack.push_double(d);
    return true;
  }
  bool on_bool(bool b, ec_t&) { stack.push_bool(b); return true; }
  bool on_null(ec_t&) { stack.push_null(); return true; }
  bool on_comment_part(json::string_view, ec_t&) { return true; }
  bool on_comment(json::string_view, ec_t&) { return true; }
};

}  // namespace

void appendJson(std::string& out, json::value const& v) {
  JsonWriter w(out);
  write(w, v);
}

std::string toJson(json::value const& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

namespace {

// Deepest nesting of containers in `v` (0 for a scalar), never counting past
// `limit` + 1; iterative, so any depth the reader allows is fine.
std::size_t depthOf(json::value const& v, std::size_t limit, bool& nonFinite) {
  struct Item {
    json::value const* v;
    std::size_t depth;
  };
  std::vector<Item> todo{{&v, 0}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    auto const [at, depth] = todo.back();
    todo.pop_back();
    if (at->is_double() && !std::isfinite(at->get_double())) nonFinite = true;
    bool const container = at->is_array() || at->is_object();
    if (!container) continue;
    deepest = std::max(deepest, depth + 1);
    if (deepest > limit) return deepest;
    if (auto const* a = at->if_array())
      for (auto const& item : *a) todo.push_back({&item, depth + 1});
    if (auto const* o = at->if_object())
      for (auto const& kv : *o) todo.push_back({&kv.value(), depth + 1});
  }
  return deepest;
}

}  // namespace

std::string storeLoss(json::value const& v, std::size_t wrapperDepth) {
  bool nonFinite = false;
  std::size_t const room = maxJsonDepth > wrapperDepth ? maxJsonDepth - wrapperDepth : 0;
  if (depthOf(v, room, nonFinite) > room) return "nested deeper than " + std::to_string(room);
  if (nonFinite) return "number out of range";
  return {};
}

std::optional<json::value> parseJson(std::string_view text, std::size_t maxDepth) {
  json::parse_options options;
  options.max_depth = maxDepth;
  json::basic_parser<PreciseHandler> parser(options, json::storage_ptr());
  boost::system::error_code ec;
  auto const used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  // write_some stops after one complete value and white space; anything else
  // left over is trailing garbage.
  if (used != text.size()) return std::nullopt;
  return parser.handler().stack.release();
}

}  // namespace peldra::util
