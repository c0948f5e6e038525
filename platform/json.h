// JSON records: plain structs declared once with their fields, read from and written to JSON.
//
//   struct Round {
//     std::string UUID;
//     int64_t StartTime = 0;
//   };
//   KV_RECORD(Round, UUID, StartTime)          // same namespace as the struct, fields in order
//
//   kv::Result<Round> r = kv::ParseRecord<Round>(body);             // never throws
//   if (!r) log("...: " + r.message());
//   nlohmann::ordered_json j = kv::ToJson(*r);                       // {"UUID":...,"StartTime":...}
//   std::string body = kv::WriteJson({{"UserName", name}});          // compact, keys in given order
//
// Off the main thread, ReadRecord gives the record with its skipped-value lines, for the main thread
// to log (LogSkipped) where it delivers the record; ParseRecord logs them at once.
//
// Reading rules (ReadRecord, ParseRecord):
// - The text must be one JSON object; anything else (empty text, an HTML page, a truncated body,
//   trailing garbage, a top-level array or scalar) fails. The whole text is validated, including the
//   values of keys that no field has.
// - Each field is filled from the key of exactly its name (case-sensitive). Other keys are ignored.
// - A missing key leaves the field at its initial value. A key whose value is null is treated the same
//   way, for every field type: the field is not touched (a nested record keeps its initial fields, an
//   array stays empty, an optional stays empty).
// - A key given twice: the last one wins (a nested record or array is replaced, not merged).
// - Inside an array, a null element becomes an element at its initial value, so positions are kept.
// - Types: std::string <- string; bool <- true/false; int32_t/int64_t <- an integer literal within
//   range (a fraction or exponent such as 1.5 or 1e3 is not an integer); float/double <- any number
//   within range; a record <- an object; std::vector<T> <- an array of T; std::optional<T> <- T,
//   empty when the key is missing or null.
// - A value of another JSON type, or out of range, is skipped: its field (or array element) is left
//   as it was, as if the key were missing, and the rest of the record is read. Each skipped value
//   gives one line naming its place and the types, never the value itself:
//   "Skipped JSON value at Leaders[2].Rank: expected a 32-bit integer, got a string".
// - On failure the error's message says why: "not valid JSON: ...", "top level: expected an object,
//   got an array".
//
// Writing (ToJson, WriteJson) uses nlohmann::ordered_json so keys keep the record's field order.
// WriteJson writes UTF-8 with the standard escapes; invalid UTF-8 in a text is replaced by U+FFFD
// instead of failing, so any user text yields a valid body.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include "platform/result.h"
#include "platform/type_traits.h"

#include <nlohmann/json.hpp>

namespace kv {

// ---- Field lists -------------------------------------------------------------------------------

template <class Record, class Member>
struct FieldInfo {
  std::string_view name;
  Member Record::*member;
};

namespace json_detail {

template <class Record, class Member>
constexpr FieldInfo<Record, Member> MakeField(std::string_view name, Member Record::*member) {
  return {name, member};
}

}  // namespace json_detail

// The real ones are found by argument-dependent lookup in each record's own namespace; this one only
// makes the name known to the templates below.
void KvRecordFields() = delete;

#define KV_JSON_PARENS ()
#define KV_JSON_EXPAND(...) KV_JSON_EXPAND3(KV_JSON_EXPAND3(KV_JSON_EXPAND3(KV_JSON_EXPAND3(__VA_ARGS__))))
#define KV_JSON_EXPAND3(...) KV_JSON_EXPAND2(KV_JSON_EXPAND2(KV_JSON_EXPAND2(KV_JSON_EXPAND2(__VA_ARGS__))))
#define KV_JSON_EXPAND2(...) KV_JSON_EXPAND1(KV_JSON_EXPAND1(KV_JSON_EXPAND1(KV_JSON_EXPAND1(__VA_ARGS__))))
#define KV_JSON_EXPAND1(...) __VA_ARGS__
#define KV_JSON_FIELD(Type, name) ::kv::json_detail::MakeField(#name, &Type::name)
#define KV_JSON_FIELDS(Type, ...) __VA_OPT__(KV_JSON_EXPAND(KV_JSON_FIELDS_STEP(Type, __VA_ARGS__)))
#define KV_JSON_FIELDS_STEP(Type, first, ...) \
  KV_JSON_FIELD(Type, first) __VA_OPT__(, KV_JSON_FIELDS_AGAIN KV_JSON_PARENS(Type, __VA_ARGS__))
#define KV_JSON_FIELDS_AGAIN() KV_JSON_FIELDS_STEP

// Declares the field list of a record: its type, then its fields in order. Use it in the namespace of
// the struct, after the struct. It also declares ToJson for the record in that namespace, so that
// generic code (the runtime's inspectors) finds it by argument-dependent lookup.
#define KV_RECORD(Type, ...)                                                    \
  [[maybe_unused]] constexpr auto KvRecordFields(const Type*) {                 \
    return std::make_tuple(KV_JSON_FIELDS(Type, __VA_ARGS__));                  \
  }                                                                             \
  [[maybe_unused]] inline ::nlohmann::ordered_json ToJson(const Type& record) { \
    return ::kv::json_detail::RecordToJson(record);                             \
  }

// A struct declared with KV_RECORD.
template <class T>
concept DeclaredRecord = std::is_class_v<T> && requires {
  KvRecordFields(static_cast<const T*>(nullptr));
};

// The record's fields as a tuple of FieldInfo, in declaration order.
template <DeclaredRecord T>
constexpr auto FieldsOf() {
  return KvRecordFields(static_cast<const T*>(nullptr));
}

// Calls f(name, member) for each field in order; member is T's field (const when record is const).
template <class T, class F>
requires DeclaredRecord<std::remove_const_t<T>>
constexpr void ForEachField(T& record, F&& f) {
  std::apply([&](const auto&... field) { (f(field.name, record.*(field.member)), ...); },
             FieldsOf<std::remove_const_t<T>>());
}

// ---- Reading -----------------------------------------------------------------------------------

// A record read from JSON text, with one line for each value that was skipped because its JSON type
// (or range) did not fit its field, in document order. Nothing is logged while reading, so this may
// run on any thread; whoever delivers the record logs the lines (LogSkipped).
template <class T>
struct Parsed {
  T record;
  std::vector<std::string> skipped;
};

namespace json_detail {

// A value inside the document being read; defined next to the parser.
class Value;

// Where the reader is: a chain of nodes on the stack, innermost last. Building the text of a path
// only when a value is skipped keeps the common case free of string work.
struct PathNode {
  const PathNode* parent;
  std::string_view key;   // a member's key, or empty for an array element
  std::size_t index = 0;  // the element's position when key is empty
};

struct ReadState {
  const PathNode* path = nullptr;               // the node of the value being read
  std::string what;                             // why the last value did not fit its field
  std::vector<std::string>* skipped = nullptr;  // one line per skipped value
  // Records the line for the value at `at` (whose parent is the current path), from `what`.
  void Skip(const PathNode& at);
};

// What a value is, in the lines of skipped values.
enum class JsonKind { kArray, kObject, kInteger, kFraction, kString, kBoolean, kNull };
// Fill `what`: "expected <expected>, got <kind>" and "expected <expected>, got a number out of range".
// Out of line, so both readers write the same texts.
void NoteMismatch(ReadState& st, const char* expected, JsonKind got);
void NoteOutOfRange(ReadState& st, const char* expected);
// out = text, out of line: a reader built for AVX2 must not define the string's own functions, which
// every other file shares (platform/json_ondemand.h).
void AssignText(std::string& out, std::string_view text);
// A reader's outcome besides simdjson's own codes: the top level is no object, `what` says what it is.
inline constexpr int kNotAnObjectAtTop = -1;
// A reader's outcome as a status: fine for simdjson's SUCCESS, "not valid JSON: <simdjson's message>"
// for its other codes, "top level: <what>" for kNotAnObjectAtTop. Both readers end with it.
Status ReadOutcome(int code, const ReadState& st);

// Each returns false, leaving `out` untouched and filling `what`, when the value does not fit. A flag
// and a reason in the state rather than a Result: these run for every value of a large answer, and a
// value that does not fit is a skipped value, not a failure.
bool Read(const Value& v, std::string& out, ReadState& st);
bool Read(const Value& v, bool& out, ReadState& st);
bool Read(const Value& v, int32_t& out, ReadState& st);
bool Read(const Value& v, int64_t& out, ReadState& st);
bool Read(const Value& v, float& out, ReadState& st);
bool Read(const Value& v, double& out, ReadState& st);
bool IsNull(const Value& v);
// False with `what` filled when v is not an object (an array).
bool ExpectObject(const Value& v, ReadState& st);
bool ExpectArray(const Value& v, ReadState& st);

using MemberFn = void (*)(void* ctx, std::string_view key, const Value& v, ReadState& st);
using ReserveFn = void (*)(void* ctx, std::size_t count);
using ElementFn = void (*)(void* ctx, const Value& v, ReadState& st);
using RootFn = bool (*)(void* ctx, const Value& v, ReadState& st);

// Calls member for each key of an object in document order; v must be an object.
void ReadObject(const Value& v, void* ctx, MemberFn member, ReadState& st);
// Calls reserve once, then element for each entry in order; v must be an array.
void ReadArray(const Value& v, void* ctx, ReserveFn reserve, ElementFn element, ReadState& st);
// Parses the whole text and hands its root to root. Catches everything.
Status ParseDocument(std::string_view json, void* ctx, RootFn root, std::vector<std::string>& skipped);

using ::kv::IsOptional;
using ::kv::IsVector;

template <class T>
bool ReadValue(const Value& v, T& out, ReadState& st);

// Reads one member or element into `out`; a value that does not fit is skipped with its line.
template <class T>
void ReadSlot(const Value& v, T& out, const PathNode& node, ReadState& st) {
  if (IsNull(v)) return;
  if constexpr (DeclaredRecord<T> || IsVector<T>::value || IsOptional<T>::value) {
    st.path = &node;
    const bool fits = ReadValue(v, out, st);
    st.path = node.parent;
    if (!fits) st.Skip(node);
  } else {
    if (!Read(v, out, st)) st.Skip(node);
  }
}

template <DeclaredRecord T>
void ReadMember(void* ctx, std::string_view key, const Value& v, ReadState& st) {
  T& record = *static_cast<T*>(ctx);
  // The first field of that name takes the value; names are unique within a record.
  std::apply(
      [&](const auto&... field) {
        (void)((field.name == key ? (ReadSlot(v, record.*(field.member), PathNode{st.path, key}, st), true)
                                  : false) ||
               ...);
      },
      FieldsOf<T>());
}

template <class Vec>
void ReserveVector(void* ctx, std::size_t count) {
  static_cast<Vec*>(ctx)->reserve(count);
}

template <class Vec>
void ReadElement(void* ctx, const Value& v, ReadState& st) {
  Vec& vec = *static_cast<Vec*>(ctx);
  vec.emplace_back();
  // A null or skipped element stays at its initial value, so positions are kept.
  ReadSlot(v, vec.back(), PathNode{st.path, {}, vec.size() - 1}, st);
}

// False, with `out` untouched, when the value's JSON type does not fit T.
template <class T>
bool ReadValue(const Value& v, T& out, ReadState& st) {
  if constexpr (DeclaredRecord<T>) {
    if (!ExpectObject(v, st)) return false;
    out = T{};
    ReadObject(v, &out, &ReadMember<T>, st);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!ExpectArray(v, st)) return false;
    out.clear();
    ReadArray(v, &out, &ReserveVector<T>, &ReadElement<T>, st);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type value{};
    if (!ReadValue(v, value, st)) return false;
    out = std::move(value);
    return true;
  } else {
    return Read(v, out, st);
  }
}

template <DeclaredRecord T>
bool ReadRoot(void* ctx, const Value& v, ReadState& st) {
  if (!ExpectObject(v, st)) return false;
  ReadObject(v, ctx, &ReadMember<T>, st);
  return true;
}

}  // namespace json_detail

// A record type may have a reader of its own, found by argument-dependent lookup beside the type:
//   Result<Parsed<T>> KvReadRecord(const T*, std::string_view json);
// It keeps every rule above; the leaderboards have one for their size (trivia/backend/records.h).
void KvReadRecord() = delete;
template <class T>
concept HasOwnReader = requires(std::string_view json) {
  { KvReadRecord(static_cast<const T*>(nullptr), json) } -> std::same_as<Result<Parsed<T>>>;
};

// ReadRecord on simdjson's DOM tree, the reader of every record without one of its own.
template <DeclaredRecord T>
Result<Parsed<T>> ReadRecordTree(std::string_view json) {
  Parsed<T> parsed;
  KV_TRY(json_detail::ParseDocument(json, &parsed.record, &json_detail::ReadRoot<T>, parsed.skipped));
  return parsed;
}

// Reads one record from a JSON text (see the rules at the top). Never throws and logs nothing.
template <DeclaredRecord T>
Result<Parsed<T>> ReadRecord(std::string_view json) {
  if constexpr (HasOwnReader<T>) {
    return KvReadRecord(static_cast<const T*>(nullptr), json);
  } else {
    return ReadRecordTree<T>(json);
  }
}

// Writes each line of Parsed::skipped to the device log as a warning, in order.
void LogSkipped(const std::vector<std::string>& skipped);

// ReadRecord for the main thread: logs the skipped values at once and gives the record alone.
template <DeclaredRecord T>
Result<T> ParseRecord(std::string_view json) {
  KV_TRY_ASSIGN(Parsed<T> parsed, ReadRecord<T>(json));
  LogSkipped(parsed.skipped);
  return std::move(parsed.record);
}

// ---- Writing -----------------------------------------------------------------------------------

namespace json_detail {

// The types ToJson accepts: records, texts, flags, numbers, and vectors and optionals of them.
template <class T>
struct Writable : std::bool_constant<std::is_same_v<T, std::string> || std::is_arithmetic_v<T>> {};
template <DeclaredRecord T>
struct Writable<T> : std::true_type {};
template <class T, class A>
struct Writable<std::vector<T, A>> : Writable<T> {};
template <class T>
struct Writable<std::optional<T>> : Writable<T> {};

template <class T>
nlohmann::ordered_json RecordToJson(const T& record);

}  // namespace json_detail

// Records become objects of their fields in order, arrays arrays, an empty optional null. A float is
// written with its own shortest digits (0.1f as 0.1, not 0.10000000149011612).
template <class T>
requires json_detail::Writable<T>::value nlohmann::ordered_json ToJson(const T& value) {
  if constexpr (DeclaredRecord<T>) {
    return json_detail::RecordToJson(value);
  } else if constexpr (json_detail::IsVector<T>::value) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& element : value) array.push_back(ToJson(element));
    return array;
  } else if constexpr (json_detail::IsOptional<T>::value) {
    return value ? ToJson(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (std::is_same_v<T, float>) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
    if (ec != std::errc()) return static_cast<double>(value);
    // Reading the float's own digits back as a double keeps them when nlohmann prints the double.
    double widened = value;
    std::from_chars(digits, end, widened);
    return widened;
  } else {
    return nlohmann::ordered_json(value);
  }
}

template <class T>
nlohmann::ordered_json json_detail::RecordToJson(const T& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  ForEachField(record, [&](std::string_view name, const auto& member) {
    object[std::string(name)] = ::kv::ToJson(member);
  });
  return object;
}

// Compact UTF-8 JSON text of a value built with nlohmann::ordered_json (keys in insertion order).
std::string WriteJson(const nlohmann::ordered_json& value);

}  // namespace kv
