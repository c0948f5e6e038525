// JSON records: plain structs declared once with their fields, read from and written to JSON.
//
//   struct Round {
//     std::string UUID;
//     int64_t StartTime = 0;
//   };
//   KV_RECORD(Round, UUID, StartTime)          // same namespace as the struct, fields in order
//
//   std::string error;
//   std::optional<Round> r = kv::ParseRecord<Round>(body, &error);   // never throws
//   if (!r) log("...: " + error);
//   nlohmann::ordered_json j = kv::ToJson(*r);                       // {"UUID":...,"StartTime":...}
//   std::string body = kv::WriteJson({{"UserName", name}});          // compact, keys in given order
//
// Reading rules (ParseRecord):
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
//   empty when the key is missing or null. Any other JSON type is an error for the whole record.
// - On failure the result is nullopt and *error (when given) names the place, e.g.
//   "Leaders[2].Rank: expected a 32-bit integer, got a string".
//
// Writing (ToJson, WriteJson) uses nlohmann::ordered_json so keys keep the record's field order.
// WriteJson writes UTF-8 with the standard escapes; invalid UTF-8 in a text is replaced by U+FFFD
// instead of failing, so any user text yields a valid body.
#pragma once

#include "platform/type_traits.h"
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
#define KV_RECORD(Type, ...)                                                          \
  [[maybe_unused]] constexpr auto KvRecordFields(const Type*) {                       \
    return std::make_tuple(KV_JSON_FIELDS(Type, __VA_ARGS__));                        \
  }                                                                                   \
  [[maybe_unused]] inline ::nlohmann::ordered_json ToJson(const Type& record) {       \
    return ::kv::json_detail::RecordToJson(record);                                   \
  }

// A struct declared with KV_RECORD.
template <class T>
concept DeclaredRecord = std::is_class_v<T> && requires { KvRecordFields(static_cast<const T*>(nullptr)); };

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

namespace json_detail {

// A value inside the document being read; defined next to the parser.
class Value;

struct ReadError {
  // Where it failed, innermost first: {"Rank", "[2]", "Leaders"} for Leaders[2].Rank.
  std::vector<std::string> path;
  std::string what;
};

bool Read(const Value& v, std::string& out, ReadError& e);
bool Read(const Value& v, bool& out, ReadError& e);
bool Read(const Value& v, int32_t& out, ReadError& e);
bool Read(const Value& v, int64_t& out, ReadError& e);
bool Read(const Value& v, float& out, ReadError& e);
bool Read(const Value& v, double& out, ReadError& e);
bool IsNull(const Value& v);

using MemberFn = bool (*)(void* ctx, std::string_view key, const Value& v, ReadError& e);
using ReserveFn = void (*)(void* ctx, std::size_t count);
using ElementFn = bool (*)(void* ctx, const Value& v, ReadError& e);
using RootFn = bool (*)(void* ctx, const Value& v, ReadError& e);

// Calls member for each key of an object in document order; fails when v is not an object.
bool ReadObject(const Value& v, void* ctx, MemberFn member, ReadError& e);
// Calls reserve once, then element for each entry in order; fails when v is not an array.
bool ReadArray(const Value& v, void* ctx, ReserveFn reserve, ElementFn element, ReadError& e);
// Parses the whole text and hands its root to root. Catches everything; false with *error filled.
bool ParseDocument(std::string_view json, void* ctx, RootFn root, std::string* error);

using ::kv::IsOptional;
using ::kv::IsVector;

template <class T>
bool ReadValue(const Value& v, T& out, ReadError& e);

template <DeclaredRecord T>
bool ReadMember(void* ctx, std::string_view key, const Value& v, ReadError& e) {
  T& record = *static_cast<T*>(ctx);
  bool ok = true;
  // The first field of that name takes the value; names are unique within a record.
  std::apply(
      [&](const auto&... field) {
        (void)((field.name == key ? (ok = IsNull(v) || ReadValue(v, record.*(field.member), e), true)
                                  : false) ||
               ...);
      },
      FieldsOf<T>());
  if (!ok) e.path.emplace_back(key);
  return ok;
}

template <class Vec>
void ReserveVector(void* ctx, std::size_t count) {
  static_cast<Vec*>(ctx)->reserve(count);
}

template <class Vec>
bool ReadElement(void* ctx, const Value& v, ReadError& e) {
  Vec& vec = *static_cast<Vec*>(ctx);
  vec.emplace_back();
  if (IsNull(v) || ReadValue(v, vec.back(), e)) return true;
  std::string index = std::to_string(vec.size() - 1);
  index.insert(index.begin(), '[');
  index.push_back(']');
  e.path.push_back(std::move(index));
  return false;
}

template <class T>
bool ReadValue(const Value& v, T& out, ReadError& e) {
  if constexpr (DeclaredRecord<T>) {
    out = T{};
    return ReadObject(v, &out, &ReadMember<T>, e);
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    return ReadArray(v, &out, &ReserveVector<T>, &ReadElement<T>, e);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type value{};
    if (!ReadValue(v, value, e)) return false;
    out = std::move(value);
    return true;
  } else {
    return Read(v, out, e);
  }
}

template <DeclaredRecord T>
bool ReadRoot(void* ctx, const Value& v, ReadError& e) {
  return ReadObject(v, ctx, &ReadMember<T>, e);
}

}  // namespace json_detail

// Reads one record from a JSON text (see the rules at the top). Never throws.
template <DeclaredRecord T>
std::optional<T> ParseRecord(std::string_view json, std::string* error = nullptr) {
  std::optional<T> record(std::in_place);
  if (!json_detail::ParseDocument(json, &*record, &json_detail::ReadRoot<T>, error)) return std::nullopt;
  return record;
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
  requires json_detail::Writable<T>::value
nlohmann::ordered_json ToJson(const T& value) {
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
