// The reading half of platform/json.h on simdjson's DOM parser: the whole text is validated first,
// then the record templates walk the tree through the few functions below. Keeping simdjson out of
// the header keeps it out of every file that only declares records.
#include "platform/json.h"

#include <cfloat>
#include <exception>
#include <limits>

#include <simdjson.h>

namespace kv {
namespace json_detail {

class Value {
 public:
  explicit Value(simdjson::dom::element element) : element(element) {}
  simdjson::dom::element element;
};

namespace {

using simdjson::dom::element_type;

const char* Describe(const simdjson::dom::element& element) {
  switch (element.type()) {
    case element_type::ARRAY: return "an array";
    case element_type::OBJECT: return "an object";
    case element_type::INT64:
    case element_type::UINT64: return "an integer";
    case element_type::DOUBLE: return "a number with a fraction or exponent";
    case element_type::STRING: return "a string";
    case element_type::BOOL: return "a boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "an unknown value";
}

bool Fail(ReadError& e, const char* expected, const simdjson::dom::element& got) {
  e.what = std::string("expected ") + expected + ", got " + Describe(got);
  return false;
}

bool OutOfRange(ReadError& e, const char* expected) {
  e.what = std::string("expected ") + expected + ", got a number out of range";
  return false;
}

template <class Int>
bool ReadInteger(const Value& v, Int& out, ReadError& e, const char* expected) {
  const simdjson::dom::element& el = v.element;
  switch (el.type()) {
    case element_type::INT64: {
      const int64_t x = el.get_int64().value_unsafe();
      if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max()) {
        return OutOfRange(e, expected);
      }
      out = static_cast<Int>(x);
      return true;
    }
    case element_type::UINT64: return OutOfRange(e, expected);  // above the int64 range
    default: return Fail(e, expected, el);
  }
}

bool ReadNumber(const Value& v, double& out, ReadError& e, const char* expected) {
  const simdjson::dom::element& el = v.element;
  switch (el.type()) {
    case element_type::INT64: out = static_cast<double>(el.get_int64().value_unsafe()); return true;
    case element_type::UINT64: out = static_cast<double>(el.get_uint64().value_unsafe()); return true;
    case element_type::DOUBLE: out = el.get_double().value_unsafe(); return true;
    default: return Fail(e, expected, el);
  }
}

}  // namespace

bool IsNull(const Value& v) { return v.element.is_null(); }

bool Read(const Value& v, std::string& out, ReadError& e) {
  std::string_view s;
  if (v.element.get_string().get(s) != simdjson::SUCCESS) return Fail(e, "a string", v.element);
  out.assign(s.data(), s.size());
  return true;
}

bool Read(const Value& v, bool& out, ReadError& e) {
  if (v.element.get_bool().get(out) != simdjson::SUCCESS) return Fail(e, "a boolean", v.element);
  return true;
}

bool Read(const Value& v, int32_t& out, ReadError& e) { return ReadInteger(v, out, e, "a 32-bit integer"); }

bool Read(const Value& v, int64_t& out, ReadError& e) { return ReadInteger(v, out, e, "a 64-bit integer"); }

bool Read(const Value& v, float& out, ReadError& e) {
  double x = 0;
  if (!ReadNumber(v, x, e, "a 32-bit float")) return false;
  if (x > FLT_MAX || x < -FLT_MAX) return OutOfRange(e, "a 32-bit float");
  out = static_cast<float>(x);
  return true;
}

bool Read(const Value& v, double& out, ReadError& e) { return ReadNumber(v, out, e, "a number"); }

bool ReadObject(const Value& v, void* ctx, MemberFn member, ReadError& e) {
  simdjson::dom::object object;
  if (v.element.get_object().get(object) != simdjson::SUCCESS) return Fail(e, "an object", v.element);
  for (simdjson::dom::key_value_pair pair : object) {
    if (!member(ctx, pair.key, Value(pair.value), e)) return false;
  }
  return true;
}

bool ReadArray(const Value& v, void* ctx, ReserveFn reserve, ElementFn element, ReadError& e) {
  simdjson::dom::array array;
  if (v.element.get_array().get(array) != simdjson::SUCCESS) return Fail(e, "an array", v.element);
  reserve(ctx, array.size());
  for (simdjson::dom::element entry : array) {
    if (!element(ctx, Value(entry), e)) return false;
  }
  return true;
}

bool ParseDocument(std::string_view json, void* ctx, RootFn root, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  try {
    // One parser per thread, reused so that its buffers are allocated once.
    thread_local simdjson::dom::parser parser;
    // The text is copied into a padded buffer: a string_view gives no promise about the bytes after it.
    simdjson::dom::element document;
    const simdjson::error_code code = parser.parse(json.data(), json.size(), true).get(document);
    if (code != simdjson::SUCCESS) return fail(std::string("not valid JSON: ") + simdjson::error_message(code));
    ReadError e;
    if (!root(ctx, Value(document), e)) {
      std::string where;
      for (auto it = e.path.rbegin(); it != e.path.rend(); ++it) {
        if (!where.empty() && (*it)[0] != '[') where += '.';
        where += *it;
      }
      return fail((where.empty() ? "top level" : where) + ": " + e.what);
    }
    return true;
  } catch (const std::exception& ex) {
    return fail(std::string("reading JSON failed: ") + ex.what());
  } catch (...) {
    return fail("reading JSON failed");
  }
}

}  // namespace json_detail

std::string WriteJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kv
