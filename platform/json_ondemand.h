// The reading rules of platform/json.h on simdjson's On-Demand API, for records whose answers are large
// enough for the DOM tree to cost (the leaderboards). The records are filled straight from the text,
// with no tree in between.
//
// On-Demand fixes its kernel when it is compiled, so a reader is built once per kernel, each in its
// own file and namespace, and chosen at run time:
//
//   #define KV_JSON_KERNEL haswell          // this build's namespace, kv::json_detail::haswell
//   #include "platform/json_ondemand.h"
//   int Read(const char* padded, size_t size, size_t capacity, Board& out, ReadState& st) {
//     return ReadDocument(padded, size, capacity, out, st);
//   }
//
// Everything here lives in that namespace, so two builds never share a function: one compiled for
// AVX2 must not stand in for the portable one. Functions of the standard library used here would be
// shared, so the vectors a build fills are declared `extern template` in its file and defined in a
// portable one (leaderboard_kernel.inc), nothing here grows a vector, and texts are assigned out of
// line (AssignText). A test checks what the AVX2 build defines (tests/trivia/backend).
//
// On-Demand checks only what is asked of it and steps over the rest by counting brackets. Here every
// value is asked: the ones a field takes are read, the others (keys no field has, values of the wrong
// type) are walked whole, every number parsed, every string unescaped, every atom matched. So a
// document is refused exactly when the DOM parser refuses it: malformed anywhere, nested deeper than
// its limit, or followed by anything.
#pragma once

#ifndef KV_JSON_KERNEL
#error "define KV_JSON_KERNEL, the namespace of this build of the reader, before including this file"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <simdjson.h>

#include "platform/json.h"

namespace kv::json_detail::KV_JSON_KERNEL {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// The DOM parser's nesting limit, so that both readers refuse the same documents.
inline bool TooDeep(size_t open_containers) {
  return open_containers >= simdjson::DEFAULT_MAX_DEPTH;
}

inline JsonKind KindOf(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return JsonKind::kArray;
    case od::json_type::object:
      return JsonKind::kObject;
    case od::json_type::number:
      return JsonKind::kInteger;
    case od::json_type::string:
      return JsonKind::kString;
    case od::json_type::boolean:
      return JsonKind::kBoolean;
    case od::json_type::null:
      break;
  }
  return JsonKind::kNull;
}

inline JsonKind KindOf(const od::number& n) {
  return n.is_double() ? JsonKind::kFraction : JsonKind::kInteger;
}

// A malformed atom: the DOM parser's code for it.
inline error_code AtomError(std::string_view token) {
  if (!token.empty() && token[0] == 't') return simdjson::T_ATOM_ERROR;
  if (!token.empty() && token[0] == 'f') return simdjson::F_ATOM_ERROR;
  return simdjson::N_ATOM_ERROR;
}

// A member's key. Most keys hold no escape: they are the text up to the closing quote, with nothing to
// check that the first pass has not (UTF-8, control characters). A key with one is unescaped, which
// checks its escapes.
inline error_code KeyOf(od::field& field, std::string_view& key) {
  const char* raw = field.key().raw();
  for (const char* p = raw;; ++p) {
    if (*p == '"') {
      key = std::string_view(raw, static_cast<size_t>(p - raw));
      return simdjson::SUCCESS;
    }
    if (*p == '\\') return field.unescaped_key().get(key);
  }
}

// Checks a value of type `type` whole; `open` containers hold it. Its kind goes to `kind`.
template <class V>
error_code CheckValue(V& v, od::json_type type, size_t open, JsonKind& kind);

inline error_code Check(od::value& v, size_t open) {
  od::json_type type;
  SIMDJSON_TRY(v.type().get(type));
  JsonKind kind;
  return CheckValue(v, type, open, kind);
}

template <class V>
error_code CheckValue(V& v, od::json_type type, size_t open, JsonKind& kind) {
  kind = KindOf(type);
  switch (type) {
    case od::json_type::object: {
      if (TooDeep(open + 1)) return simdjson::DEPTH_ERROR;
      od::object object;
      SIMDJSON_TRY(v.get_object().get(object));
      for (auto member : object) {
        SIMDJSON_TRY(member.error());
        od::field& field = member.value_unsafe();
        std::string_view key;
        SIMDJSON_TRY(KeyOf(field, key));
        SIMDJSON_TRY(Check(field.value(), open + 1));
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      if (TooDeep(open + 1)) return simdjson::DEPTH_ERROR;
      od::array array;
      SIMDJSON_TRY(v.get_array().get(array));
      for (auto entry : array) {
        SIMDJSON_TRY(entry.error());
        od::value& element = entry.value_unsafe();
        SIMDJSON_TRY(Check(element, open + 1));
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      od::number n;
      SIMDJSON_TRY(v.get_number().get(n));
      kind = KindOf(n);
      return simdjson::SUCCESS;
    }
    case od::json_type::string: {
      std::string_view text;
      return v.get_string().get(text);
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (v.get_bool().get(flag) == simdjson::SUCCESS) return simdjson::SUCCESS;
      return AtomError(v.raw_json_token());
    }
    case od::json_type::null: {
      bool null = false;
      if (v.is_null().get(null) == simdjson::SUCCESS && null) return simdjson::SUCCESS;
      return AtomError(v.raw_json_token());
    }
  }
  return simdjson::TAPE_ERROR;
}

// After a typed read failed: a null leaves the slot as it is; anything else is checked whole and, if
// well formed, skipped with its line. A malformed value fails the document.
[[gnu::cold, gnu::noinline]] inline error_code Mismatch(od::value& v, const char* expected,
                                                        const PathNode& node, ReadState& st, size_t open) {
  od::json_type type;
  SIMDJSON_TRY(v.type().get(type));
  JsonKind kind;
  SIMDJSON_TRY(CheckValue(v, type, open, kind));
  if (kind == JsonKind::kNull) return simdjson::SUCCESS;
  NoteMismatch(st, expected, kind);
  st.Skip(node);
  return simdjson::SUCCESS;
}

// A number that is no integer of int64's range: out of range above it, otherwise of the wrong kind.
[[gnu::cold, gnu::noinline]] inline error_code NotAnInteger(od::value& v, const char* expected,
                                                            const PathNode& node, ReadState& st,
                                                            size_t open) {
  od::json_type type;
  SIMDJSON_TRY(v.type().get(type));
  if (type != od::json_type::number) return Mismatch(v, expected, node, st, open);
  od::number n;
  SIMDJSON_TRY(v.get_number().get(n));
  if (n.is_double()) {
    NoteMismatch(st, expected, JsonKind::kFraction);
  } else {
    NoteOutOfRange(st, expected);
  }
  st.Skip(node);
  return simdjson::SUCCESS;
}

[[gnu::cold, gnu::noinline]] inline error_code OutOfRange(const char* expected, const PathNode& node,
                                                          ReadState& st) {
  NoteOutOfRange(st, expected);
  st.Skip(node);
  return simdjson::SUCCESS;
}

// The common cases are kept inline, the rest (mismatches, nulls, ranges) out of the way.
template <class Int>
[[gnu::always_inline]] inline error_code ReadInteger(od::value& v, Int& out, const char* expected,
                                                     const PathNode& node, ReadState& st, size_t open) {
  int64_t x = 0;
  if (v.get_int64().get(x) != simdjson::SUCCESS) [[unlikely]] {
    return NotAnInteger(v, expected, node, st, open);
  }
  if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max()) [[unlikely]] {
    return OutOfRange(expected, node, st);
  }
  out = static_cast<Int>(x);
  return simdjson::SUCCESS;
}

template <class Float>
error_code ReadFloat(od::value& v, Float& out, const char* expected, const PathNode& node, ReadState& st,
                     size_t open) {
  od::number n;
  if (v.get_number().get(n) != simdjson::SUCCESS) return Mismatch(v, expected, node, st, open);
  const double x = n.as_double();
  if constexpr (std::is_same_v<Float, float>) {
    if (x > std::numeric_limits<float>::max() || x < -std::numeric_limits<float>::max()) {
      return OutOfRange(expected, node, st);
    }
  }
  out = static_cast<Float>(x);
  return simdjson::SUCCESS;
}

// The JSON type a field of type T takes, and the words for it in a skipped value's line.
template <class T>
constexpr od::json_type JsonTypeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return od::json_type::string;
  } else if constexpr (std::is_same_v<T, bool>) {
    return od::json_type::boolean;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return od::json_type::number;
  } else if constexpr (DeclaredRecord<T>) {
    return od::json_type::object;
  } else {
    static_assert(IsVector<T>::value, "a field type the JSON reader does not know");
    return od::json_type::array;
  }
}

template <class T>
constexpr const char* ExpectedOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return "a 32-bit integer";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "a 64-bit integer";
  } else if constexpr (std::is_same_v<T, float>) {
    return "a 32-bit float";
  } else if constexpr (std::is_same_v<T, double>) {
    return "a number";
  } else if constexpr (DeclaredRecord<T>) {
    return "an object";
  } else {
    static_assert(IsVector<T>::value, "a field type the JSON reader does not know");
    return "an array";
  }
}

// `fresh`: `out` is at its initial value already (a vector's new element), so a record need not be
// reset before its fields are read.
template <class T, bool fresh = false>
error_code ReadSlot(od::value& v, T& out, const PathNode& node, ReadState& st, size_t open);

// The field list as a constant, so that each key is compared with known names of known lengths.
template <DeclaredRecord T>
inline constexpr auto kFields = FieldsOf<T>();

template <class T>
constexpr bool IsScalar() {
  return std::is_same_v<T, std::string> || std::is_arithmetic_v<T>;
}

// ReadSlot of a text, flag or number.
template <class T>
[[gnu::always_inline]] inline error_code ReadScalar(od::value& v, T& out, const PathNode& node, ReadState& st,
                                                    size_t open) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::string_view text;
    if (v.get_string().get(text) != simdjson::SUCCESS) [[unlikely]] {
      return Mismatch(v, ExpectedOf<T>(), node, st, open);
    }
    AssignText(out, text);
    return simdjson::SUCCESS;
  } else if constexpr (std::is_same_v<T, bool>) {
    bool flag = false;
    if (v.get_bool().get(flag) != simdjson::SUCCESS) [[unlikely]] {
      return Mismatch(v, ExpectedOf<T>(), node, st, open);
    }
    out = flag;
    return simdjson::SUCCESS;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>, "integers are 32 or 64 bits");
    return ReadInteger(v, out, ExpectedOf<T>(), node, st, open);
  } else {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>, "a number type the reader knows");
    return ReadFloat(v, out, ExpectedOf<T>(), node, st, open);
  }
}

// Whether a key as written (up to its closing quote) is `name`. Names hold no quote, so the compare
// stops at the key's end at the latest.
[[gnu::always_inline]] inline bool RawKeyIs(const char* raw, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (raw[i] != name[i]) return false;
  }
  return raw[name.size()] == '"';
}

// A member's value into its field: texts, flags and numbers inline, the rest through ReadSlot.
template <class T>
[[gnu::always_inline]] inline error_code ReadMember(od::value& v, T& out, std::string_view name,
                                                    ReadState& st, size_t open) {
  const PathNode node{st.path, name};
  if constexpr (IsScalar<T>()) {
    return ReadScalar(v, out, node, st, open);
  } else {
    return ReadSlot(v, out, node, st, open);
  }
}

template <DeclaredRecord T, class Matches, size_t... I>
[[gnu::always_inline]] inline bool TakeFieldAt(T& record, od::field& field, ReadState& st, size_t open,
                                               const Matches& matches, error_code& code,
                                               std::index_sequence<I...>) {
  return ((matches(std::get<I>(kFields<T>).name)
               ? (code = ReadMember(field.value(), record.*(std::get<I>(kFields<T>).member),
                                    std::get<I>(kFields<T>).name, st, open),
                  true)
               : false) ||
          ...);
}

// Reads the field's value into the first field of `record` whose name `matches`; false if none does.
template <DeclaredRecord T, class Matches>
[[gnu::always_inline]] inline bool TakeField(T& record, od::field& field, ReadState& st, size_t open,
                                             const Matches& matches, error_code& code) {
  return TakeFieldAt(
      record, field, st, open, matches, code,
      std::make_index_sequence<std::tuple_size_v<std::remove_const_t<decltype(kFields<T>)>>>{});
}

template <DeclaredRecord T>
error_code ReadFields(od::object object, T& record, ReadState& st, size_t open) {
  for (auto member : object) {
    // Used in place: a copy of the field costs a stalled load for every key.
    SIMDJSON_TRY(member.error());
    od::field& field = member.value_unsafe();
    error_code code = simdjson::SUCCESS;
    // A key as written that names a field needs nothing more; any other is read whole (which checks
    // its escapes) and, if it had some, compared again.
    const char* raw = field.key().raw();
    bool taken = TakeField(
        record, field, st, open, [raw](std::string_view name) { return RawKeyIs(raw, name); }, code);
    if (!taken) {
      std::string_view key;
      SIMDJSON_TRY(KeyOf(field, key));
      if (key.data() != raw) {
        taken = TakeField(
            record, field, st, open, [key](std::string_view name) { return name == key; }, code);
      }
      // A key no field has: its value is checked and dropped.
      if (!taken) code = Check(field.value(), open);
    }
    SIMDJSON_TRY(code);
  }
  return simdjson::SUCCESS;
}

// Reads one member or element into `out`; `open` containers hold it. A value that does not fit is
// skipped with its line, a null leaves `out` as it is, a malformed one fails the document.
template <class T, bool fresh>
error_code ReadSlot(od::value& v, T& out, const PathNode& node, ReadState& st, size_t open) {
  if constexpr (IsScalar<T>()) {
    return ReadScalar(v, out, node, st, open);
  } else if constexpr (DeclaredRecord<T>) {
    od::object object;
    if (v.get_object().get(object) != simdjson::SUCCESS) return Mismatch(v, ExpectedOf<T>(), node, st, open);
    if (TooDeep(open + 1)) return simdjson::DEPTH_ERROR;
    if constexpr (!fresh) out = T{};
    st.path = &node;
    SIMDJSON_TRY(ReadFields(object, out, st, open + 1));
    st.path = node.parent;
    return simdjson::SUCCESS;
  } else if constexpr (IsVector<T>::value) {
    od::array array;
    if (v.get_array().get(array) != simdjson::SUCCESS) return Mismatch(v, ExpectedOf<T>(), node, st, open);
    if (TooDeep(open + 1)) return simdjson::DEPTH_ERROR;
    // One pass over the structure first, so that the elements are allocated once.
    // Allocated once for the count, and its elements made a block at a time just ahead of the reading,
    // while their memory is still in cache. Not grown one by one: that is a template the build for AVX2
    // must not define (see above).
    size_t count = 0;
    SIMDJSON_TRY(array.count_elements().get(count));
    out.clear();
    out.reserve(count);
    constexpr size_t kBlock = 256;
    st.path = &node;
    size_t index = 0;
    for (auto entry : array) {
      SIMDJSON_TRY(entry.error());
      od::value& element = entry.value_unsafe();
      if (index == out.size()) {
        if (index == count) return simdjson::TAPE_ERROR;  // the count and the walk disagree
        out.resize(std::min(count, index + kBlock));
      }
      // A null or skipped element stays at its initial value, so positions are kept.
      using Element = typename T::value_type;
      SIMDJSON_TRY(
          (ReadSlot<Element, true>(element, out[index], PathNode{st.path, {}, index}, st, open + 1)));
      ++index;
    }
    if (index != count) return simdjson::TAPE_ERROR;
    st.path = node.parent;
    return simdjson::SUCCESS;
  } else if constexpr (IsOptional<T>::value) {
    // Only a value that fits makes the optional hold one.
    using Inner = typename T::value_type;
    static_assert(!IsOptional<Inner>::value, "an optional of an optional");
    od::json_type type;
    SIMDJSON_TRY(v.type().get(type));
    if (type != JsonTypeOf<Inner>()) return Mismatch(v, ExpectedOf<Inner>(), node, st, open);
    const size_t lines = st.skipped->size();
    Inner value{};
    SIMDJSON_TRY(ReadSlot(v, value, node, st, open));
    // A container of the right type always fits (its own entries may be skipped); a number may not.
    if (DeclaredRecord<Inner> || IsVector<Inner>::value || st.skipped->size() == lines)
      out = std::move(value);
    return simdjson::SUCCESS;
  } else {
    static_assert(sizeof(T) == 0, "a field type the JSON reader does not know");
  }
}

// Reads the whole padded text (capacity: its buffer's size, at least size + SIMDJSON_PADDING) into
// `out`. Gives simdjson::SUCCESS, one of its error codes (the document is not valid JSON), or
// kNotAnObjectAtTop with `what` filled.
template <DeclaredRecord T>
int ReadDocument(const char* padded, size_t size, size_t capacity, T& out, ReadState& st) {
  // One parser per thread and kernel, reused so that its buffers are allocated once.
  thread_local od::parser parser;
  od::document doc;
  SIMDJSON_TRY(parser.iterate(padded, size, capacity).get(doc));
  od::json_type type;
  SIMDJSON_TRY(doc.type().get(type));
  JsonKind kind = JsonKind::kObject;
  if (type == od::json_type::object) {
    od::object top;
    SIMDJSON_TRY(doc.get_object().get(top));
    SIMDJSON_TRY(ReadFields(top, out, st, 1));
  } else if (type == od::json_type::array) {
    od::value root;
    SIMDJSON_TRY(doc.get_value().get(root));
    SIMDJSON_TRY(CheckValue(root, type, 0, kind));
  } else {
    SIMDJSON_TRY(CheckValue(doc, type, 0, kind));
  }
  // Nothing may follow the top-level value.
  const char* after = nullptr;
  const error_code end = doc.current_location().get(after);
  if (end != simdjson::OUT_OF_BOUNDS) return end == simdjson::SUCCESS ? simdjson::TRAILING_CONTENT : end;
  if (type != od::json_type::object) {
    NoteMismatch(st, "an object", kind);
    return kNotAnObjectAtTop;
  }
  return simdjson::SUCCESS;
}

}  // namespace kv::json_detail::KV_JSON_KERNEL
