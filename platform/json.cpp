// The reading half of platform/json.h on simdjson's DOM parser: the whole text is validated first,
// then the record templates walk the tree through the few functions below. Keeping simdjson out of
// the header keeps it out of every file that only declares records.
#include "platform/json.h"

#include "platform/device.h"

#include <cfloat>
#include <exception>
#include <limits>

#include <simdjson.h>

namespace kv {
namespace json_detail {

// A light handle to one element of the parsed tree. The tree lives in the thread's reused parser,
// so a Value, and a string view taken from it, holds only until that thread parses its next
// document.
class Value {
 public:
  explicit Value(simdjson::dom::element element) : element(element) {}
  simdjson::dom::element element;
};

namespace {

using simdjson::dom::element_type;

// Both integer types of simdjson become kInteger. The spelling decides the rest: 3 is an integer,
// while 3.0 and 3e0 are kFraction.
JsonKind KindOf(const simdjson::dom::element& element) {
  switch (element.type()) {
    case element_type::ARRAY:
      return JsonKind::kArray;
    case element_type::OBJECT:
      return JsonKind::kObject;
    case element_type::INT64:
    case element_type::UINT64:
      return JsonKind::kInteger;
    case element_type::DOUBLE:
      return JsonKind::kFraction;
    case element_type::STRING:
      return JsonKind::kString;
    case element_type::BOOL:
      return JsonKind::kBoolean;
    case element_type::NULL_VALUE:
      break;
  }
  return JsonKind::kNull;
}

const char* Describe(JsonKind kind) {
  switch (kind) {
    case JsonKind::kArray:
      return "an array";
    case JsonKind::kObject:
      return "an object";
    case JsonKind::kInteger:
      return "an integer";
    case JsonKind::kFraction:
      return "a number with a fraction or exponent";
    case JsonKind::kString:
      return "a string";
    case JsonKind::kBoolean:
      return "a boolean";
    case JsonKind::kNull:
      break;
  }
  return "null";
}

// Returns false at each call, so a reader can note the mismatch and give up in one return
// statement.
bool Fail(ReadState& e, const char* expected, const simdjson::dom::element& got) {
  NoteMismatch(e, expected, KindOf(got));
  return false;
}

bool OutOfRange(ReadState& e, const char* expected) {
  NoteOutOfRange(e, expected);
  return false;
}

// Takes integers only, with no rounding: 3.0 is a mismatch even though its value is whole. For
// int32_t, 2147483648 arrives as INT64, exceeds the maximum of 2147483647 and is reported as out
// of range. `out` is written only on success.
template <class Int>
bool ReadInteger(const Value& v, Int& out, ReadState& e, const char* expected) {
  const simdjson::dom::element& el = v.element;
  switch (el.type()) {
    case element_type::INT64: {
      // The type was established by the switch, so the unchecked accessor is enough.
      const int64_t x = el.get_int64().value_unsafe();
      if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max()) {
        return OutOfRange(e, expected);
      }
      out = static_cast<Int>(x);
      return true;
    }
    case element_type::UINT64:
      return OutOfRange(e, expected);  // above the int64 range
    default:
      return Fail(e, expected, el);
  }
}

// Integers are accepted for a floating-point field too. Above 2^53 they are rounded to the nearest
// double: 9007199254740993 becomes 9007199254740992.
bool ReadNumber(const Value& v, double& out, ReadState& e, const char* expected) {
  const simdjson::dom::element& el = v.element;
  switch (el.type()) {
    case element_type::INT64:
      out = static_cast<double>(el.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      out = static_cast<double>(el.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      out = el.get_double().value_unsafe();
      return true;
    default:
      return Fail(e, expected, el);
  }
}

}  // namespace

// Stores only the reason, replacing the previous one; the place is added later, by Skip() as a
// path or by ReadOutcome() as "top level".
void NoteMismatch(ReadState& st, const char* expected, JsonKind got) {
  st.what = std::string("expected ") + expected + ", got " + Describe(got);
}

void NoteOutOfRange(ReadState& st, const char* expected) {
  st.what = std::string("expected ") + expected + ", got a number out of range";
}

void AssignText(std::string& out, std::string_view text) {
  out.assign(text.data(), text.size());
}

// `code` is either a simdjson code or kNotAnObjectAtTop. The latter has to be sorted out before
// the cast, because simdjson has no message for it; its text comes from `st.what`.
Status ReadOutcome(int code, const ReadState& st) {
  if (code == simdjson::SUCCESS) return {};
  if (code == kNotAnObjectAtTop) return Error("top level: " + st.what);
  return Error(std::string("not valid JSON: ") +
               simdjson::error_message(static_cast<simdjson::error_code>(code)));
}

bool IsNull(const Value& v) {
  return v.element.is_null();
}

bool Read(const Value& v, std::string& out, ReadState& e) {
  std::string_view s;
  if (v.element.get_string().get(s) != simdjson::SUCCESS) return Fail(e, "a string", v.element);
  // Copied, since the view points into the parser's own buffer.
  out.assign(s.data(), s.size());
  return true;
}

bool Read(const Value& v, bool& out, ReadState& e) {
  if (v.element.get_bool().get(out) != simdjson::SUCCESS) return Fail(e, "a boolean", v.element);
  return true;
}

bool Read(const Value& v, int32_t& out, ReadState& e) {
  return ReadInteger(v, out, e, "a 32-bit integer");
}

bool Read(const Value& v, int64_t& out, ReadState& e) {
  return ReadInteger(v, out, e, "a 64-bit integer");
}

bool Read(const Value& v, float& out, ReadState& e) {
  double x = 0;
  if (!ReadNumber(v, x, e, "a 32-bit float")) return false;
  // Checked while still a double, because narrowing a value outside float's range is undefined.
  // 1e39 is refused here; 0.1 passes and is rounded to the nearest float.
  if (x > FLT_MAX || x < -FLT_MAX) return OutOfRange(e, "a 32-bit float");
  out = static_cast<float>(x);
  return true;
}

bool Read(const Value& v, double& out, ReadState& e) {
  return ReadNumber(v, out, e, "a number");
}

bool ExpectObject(const Value& v, ReadState& e) {
  return v.element.type() == element_type::OBJECT || Fail(e, "an object", v.element);
}

bool ExpectArray(const Value& v, ReadState& e) {
  return v.element.type() == element_type::ARRAY || Fail(e, "an array", v.element);
}

// Returns silently when the value is not an object, so a mismatch is recorded only if
// ExpectObject() is asked. Members come in document order, and a repeated key calls `member` once
// for each occurrence.
void ReadObject(const Value& v, void* ctx, MemberFn member, ReadState& e) {
  simdjson::dom::object object;
  if (v.element.get_object().get(object) != simdjson::SUCCESS) return;
  for (simdjson::dom::key_value_pair pair : object) member(ctx, pair.key, Value(pair.value), e);
}

void ReadArray(const Value& v, void* ctx, ReserveFn reserve, ElementFn element, ReadState& e) {
  simdjson::dom::array array;
  if (v.element.get_array().get(array) != simdjson::SUCCESS) return;
  // simdjson caps this size at 16777215, so it is a hint for reserving, not a count to rely on;
  // the loop still visits every element.
  reserve(ctx, array.size());
  for (simdjson::dom::element entry : array) element(ctx, Value(entry), e);
}

// Nodes link from the value up to the root, so they are collected first and then printed in
// reverse. "items", index 2 and "name" give items[2].name. It reports the current `what`, so it
// must run before another failure replaces that.
void ReadState::Skip(const PathNode& at) {
  std::vector<const PathNode*> chain;
  for (const PathNode* node = &at; node != nullptr; node = node->parent) chain.push_back(node);
  std::string where;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const PathNode& node = **it;
    if (node.key.empty()) {
      where += '[' + std::to_string(node.index) + ']';
    } else {
      if (!where.empty()) where += '.';
      where.append(node.key);
    }
  }
  skipped->push_back("Skipped JSON value at " + where + ": " + what);
}

// `root` runs only once the whole text has parsed, and must not parse another document on this
// thread while it still uses its Value. Exceptions from the parser or the callbacks end here as an
// error status; lines already added to `skipped` stay.
Status ParseDocument(std::string_view json, void* ctx, RootFn root, std::vector<std::string>& skipped) {
  auto fail = [](std::string text) { return Status(Error(std::move(text))); };
  try {
    // One parser per thread, reused so that its buffers are allocated once.
    thread_local simdjson::dom::parser parser;
    // The text is copied into a padded buffer: a string_view gives no promise about the bytes after it.
    simdjson::dom::element document;
    const simdjson::error_code code = parser.parse(json.data(), json.size(), true).get(document);
    ReadState state;
    state.skipped = &skipped;
    if (code != simdjson::SUCCESS) return ReadOutcome(code, state);
    if (!root(ctx, Value(document), state)) return ReadOutcome(kNotAnObjectAtTop, state);
    return {};
  } catch (const std::exception& ex) {
    return fail(std::string("reading JSON failed: ") + ex.what());
  } catch (...) {
    return fail("reading JSON failed");
  }
}

}  // namespace json_detail

void LogSkipped(const std::vector<std::string>& skipped) {
  for (const std::string& line : skipped) LogWarning(line);
}

std::string WriteJson(const nlohmann::ordered_json& value) {
  // An indent of -1 writes everything on one line, and `false` leaves non-ASCII characters
  // unescaped. Invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kv
