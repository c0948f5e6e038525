/*
 * Turns the JSON text of a scenario into a Scenario, or into a ScenarioError carrying a key path
 * and, where known, a line and column. LoadScenarioFile reads the file and hands its text to
 * ParseScenario, where a DocumentBuilder grows the JSON tree from parser events and a Reader then
 * walks that tree through Node, which pairs a value with its path. Bad content throws a Reject,
 * which ParseScenario catches. Positions are not kept while parsing: a Locator searches the text
 * again for the failing path, so the text must outlive the whole walk.
 */
#include "apps/sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <span>
#include <sstream>
#include <system_error>

namespace kv::sim {
namespace {

// ordered_json keeps the file's key order, which prefs, settings, fields and compact bodies need.
using Json = nlohmann::ordered_json;

// 64 * 2^20 = 67108864 bytes. ReadWholeFile applies it to the scenario itself and also to the body
// and camera files it names; a file of exactly this size still passes.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// ---------------------------------------------------------------------------------------------
// Key paths: steps[3].tap.hit_tag, fields["Class.field"]

struct Segment {
  // Meaningful only while is_index is false; otherwise the segment is an array position held in
  // index.
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};
using Path = std::vector<Segment>;

// The path is taken by value, so the caller's own path stays unchanged and can be extended again
// for a sibling.
Path Child(Path path, std::string key) {
  path.push_back(Segment{std::move(key), 0, false});
  return path;
}

Path Child(Path path, std::size_t index) {
  path.push_back(Segment{{}, index, true});
  return path;
}

// Decides whether FormatPath may write a key bare. A leading digit, a dot or an empty key fails,
// and such a key is shown quoted in brackets.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Dumping through the JSON library escapes quotes and control characters. The replace handler
// matters because file names and keys may hold invalid UTF-8, on which the default handler would
// throw while an error is being reported.
std::string Quote(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The segments steps, 3, tap, hit_tag give steps[3].tap.hit_tag: the dot is written only before a
// bare key that has something in front of it. The empty path, which stands for the whole document,
// gives an empty string.
std::string FormatPath(const Path& path) {
  std::string out;
  for (const Segment& s : path) {
    if (s.is_index) {
      out += "[" + std::to_string(s.index) + "]";
    } else if (IsIdentifier(s.key)) {
      if (!out.empty()) out += '.';
      out += s.key;
    } else {
      out += "[" + Quote(s.key) + "]";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Places in the text. Only looked up when reporting, so a valid file costs nothing extra.

struct LineColumn {
  int line = 1;
  int column = 1;
};

LineColumn LineColumnAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  LineColumn lc;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lc.line;
      lc.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // count characters, not UTF-8 continuation bytes
      ++lc.column;
    }
  }
  return lc;
}

// Walks text that is valid JSON at least up to the place looked for. Bounds are checked anyway,
// so a wrong assumption gives "no place" rather than a bad read.
class Locator {
 public:
  explicit Locator(std::string_view text) : t_(text) {}

  // Offset of the value at `path`, or of its key when `want_key`; `occurrence` picks among equal
  // keys of the last object (for duplicates).
  std::optional<std::size_t> Find(const Path& path, bool want_key, int occurrence = 1) {
    // Starting over on every call lets one Locator serve several lookups.
    p_ = 0;
    SkipWs();
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      const Segment& seg = path[depth];
      const bool last = depth + 1 == path.size();
      if (seg.is_index) {
        if (!Eat('[')) return std::nullopt;
        // Array elements have no index in the text, so reaching element 3 means skipping three
        // values together with their commas.
        for (std::size_t i = 0; i < seg.index; ++i) {
          SkipWs();
          if (!SkipValue()) return std::nullopt;
          SkipWs();
          if (!Eat(',')) return std::nullopt;
        }
        SkipWs();
        continue;
      }
      if (!Eat('{')) return std::nullopt;
      // Counts matches of the wanted key within the current object. It matters only at the last
      // segment; on the way there the first match is entered, since the parser stops at the first
      // duplicate it meets.
      int seen = 0;
      for (;;) {
        SkipWs();
        const std::size_t key_at = p_;
        std::optional<std::string> key = ReadKey();
        if (!key) return std::nullopt;
        // The increment runs only when the key matches and the segment is the last, so with
        // occurrence 2 the first match is skipped like any other member and the second one is
        // accepted.
        const bool match = *key == seg.key && (!last || ++seen == occurrence);
        // The parser reports a duplicate key before it reads the colon, so the key is enough.
        if (match && last && want_key) return key_at;
        SkipWs();
        if (!Eat(':')) return std::nullopt;
        SkipWs();
        // Here p_ stands on the value of the matched key, ready either for the next segment to
        // enter it or for the return below.
        if (match) break;
        if (!SkipValue()) return std::nullopt;
        SkipWs();
        if (!Eat(',')) return std::nullopt;
      }
    }
    return p_;
  }

 private:
  bool AtEnd() const { return p_ >= t_.size(); }

  bool Eat(char c) {
    if (AtEnd() || t_[p_] != c) return false;
    ++p_;
    return true;
  }

  void SkipWs() {
    while (!AtEnd() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  bool SkipString() {
    if (!Eat('"')) return false;
    while (!AtEnd()) {
      const char c = t_[p_];
      if (c == '\\') {
        // Steps over the backslash and the character after it, so an escaped quote does not end
        // the string. This can carry p_ past the end, which is why AtEnd compares with >= and not
        // ==.
        p_ += 2;
      } else {
        ++p_;
        if (c == '"') return true;
      }
    }
    return false;
  }

  // Moves p_ just past one value of any kind without building it. Returns false when the text ends
  // first or when no value starts here.
  bool SkipValue() {
    if (AtEnd()) return false;
    const char first = t_[p_];
    if (first == '"') return SkipString();
    if (first != '{' && first != '[') {
      const std::size_t start = p_;
      while (!AtEnd() && std::string_view(",]} \t\r\n").find(t_[p_]) == std::string_view::npos) ++p_;
      // Nothing consumed means a delimiter stood where a value should be, and reporting success
      // would let the caller go on from a wrong place.
      return p_ > start;
    }
    // Counts both bracket kinds together, which is enough for text the parser has accepted up to
    // this point. The first character is an opening bracket, so depth is at least 1 before a
    // closing one can lower it.
    std::size_t depth = 0;
    while (!AtEnd()) {
      const char c = t_[p_];
      // Strings are skipped whole, so a bracket inside one, as in ["]"], does not change the
      // depth.
      if (c == '"') {
        if (!SkipString()) return false;
        continue;
      }
      ++p_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  std::optional<std::string> ReadKey() {
    const std::size_t start = p_;
    if (!SkipString()) return std::nullopt;
    const std::string_view raw = t_.substr(start, p_ - start);
    if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
    try {
      return Json::parse(raw).get<std::string>();
    } catch (const Json::exception&) {
      return std::nullopt;
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Syntax: nlohmann's parser with our own document builder, which adds a depth limit (deep input
// must not exhaust the stack of any later recursive walk) and rejects duplicate keys (the JSON
// library would silently keep the last one, hiding e.g. a second action of a step).

class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Set just before a handler returns false, which makes the parser stop. ParseScenario picks the
  // message and the way of finding the place from it.
  enum class Failure { kNone, kSyntax, kTooDeep, kDuplicateKey };

  // The value handlers share Add, which puts the value into the innermost open container and lets
  // the parser continue.
  bool null() { return Add(nullptr); }
  bool boolean(bool v) { return Add(v); }
  bool number_integer(number_integer_t v) { return Add(v); }
  bool number_unsigned(number_unsigned_t v) { return Add(v); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return Add(v); }
  bool string(string_t& v) { return Add(std::move(v)); }
  bool binary(binary_t& /*v*/) {  // never produced from JSON text
    failure_ = Failure::kSyntax;
    syntax_message_ = "binary value";
    return false;
  }
  bool start_object(std::size_t /*size*/) { return Open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    // Earlier members are already in the tree, because Place inserts a value as soon as it starts.
    // Looking there finds a repeat without a separate set of seen keys.
    if (stack_.back().node->contains(k)) {
      failure_ = Failure::kDuplicateKey;
      failure_path_ = Child(CurrentPath(), k);
      return false;
    }
    // Kept until the value's own event arrives. A nested object may overwrite it afterwards,
    // because by then the slot for this key has been created.
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const Json::exception& ex) {
    failure_ = Failure::kSyntax;
    // A number that overflows is reported after it was read; point at its start.
    syntax_offset_ = position > 0 ? position - 1 : 0;
    // Error 406 is the library's number overflow. With position 10 and a five-character token the
    // offset becomes 5, the token's first character. The size test keeps the unsigned subtraction
    // from wrapping.
    if (ex.id == 406 && last_token.size() <= position) syntax_offset_ = position - last_token.size();
    syntax_message_ = ex.what();
    return false;
  }

  Json& root() { return root_; }
  Failure failure() const { return failure_; }
  const Path& failure_path() const { return failure_path_; }
  std::size_t syntax_offset() const { return syntax_offset_; }
  const std::string& syntax_message() const { return syntax_message_; }

 private:
  // One open container and the segment that leads to it from its parent. The segments of all
  // levels below the root together form the path used in failures.
  struct Level {
    Json* node;
    Segment entered_by;
  };

  Path CurrentPath() const {
    Path path;
    // Starts at 1 because level 0 is the root, whose segment is an empty filler and belongs to no
    // path.
    for (std::size_t i = 1; i < stack_.size(); ++i) path.push_back(stack_[i].entered_by);
    return path;
  }

  Segment NextSegment() const {
    if (stack_.empty()) return {};
    const Json& top = *stack_.back().node;
    // The next element's index equals the current size, so this has to run before the element is
    // added; afterwards it would be one too high.
    if (top.is_array()) return Segment{{}, top.size(), true};
    return Segment{key_, 0, false};
  }

  // Stores a value where the parse currently stands and returns its address in the tree. With no
  // container open the value is the document itself; in an array it is appended; in an object it
  // goes under the key from the last key event.
  Json* Place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back().node;
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  bool Add(Json v) {
    Place(std::move(v));
    return true;
  }

  bool Open(Json v) {
    // Taken before Place, which changes the array size that NextSegment reads.
    Segment seg = NextSegment();
    // stack_ holds the containers already open, so exactly kMaxNestingDepth levels are accepted
    // and the next opening bracket fails. The failure path includes that container, so the report
    // points at its bracket.
    if (stack_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
      failure_ = Failure::kTooDeep;
      failure_path_ = CurrentPath();
      failure_path_.push_back(std::move(seg));
      return false;
    }
    // The empty container joins the tree now and is filled in place through the pointer, so
    // closing it only needs to drop the level.
    Json* node = Place(std::move(v));
    stack_.push_back(Level{node, std::move(seg)});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Level> stack_;  // parents stay put while a child is open, so the pointers hold
  std::string key_;
  Failure failure_ = Failure::kNone;
  Path failure_path_;
  std::size_t syntax_offset_ = 0;
  std::string syntax_message_;
};

// "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..." -> the part
// after the library's own place, which we replace with ours.
std::string SyntaxText(const std::string& what) {
  std::string s = what;
  if (!s.empty() && s[0] == '[') {
    const std::size_t close = s.find("] ");
    if (close != std::string::npos) s.erase(0, close + 2);
  }
  // Messages of other kinds, such as a number overflow, lack this prefix and lose only the
  // bracketed tag above.
  if (s.rfind("parse error", 0) == 0) {
    const std::size_t colon = s.find(": ");
    if (colon != std::string::npos) s.erase(0, colon + 2);
  }
  return "invalid JSON: " + s;
}

// ---------------------------------------------------------------------------------------------
// Reading the document into the structs. A Reject unwinds to ParseScenario, which turns it into a
// ScenarioError; it never leaves this file.

struct Reject {
  // This can be shorter than key: for a missing member the text has no place, so the report points
  // at the object that lacks it while key names the member.
  Path place;       // where the message points
  std::string key;  // the key path shown
  std::string message;
  bool at_key = false;  // point at the key rather than its value
};

std::string Describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    // An integer literal too large for 64 bits is also stored as a float, so Node::Integer rules
    // that case out before it uses this text.
    case Json::value_t::number_float:
      return "a number with a fraction or exponent";
    default:
      return "a binary value";
  }
}

using Names = std::span<const std::string_view>;

std::string JoinNames(Names names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

bool OneOf(std::string_view s, Names names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// The span refers to the list's own array and copies nothing. It is valid only as long as that
// list, so use it within the same expression or while the list is still a live parameter, and do
// not store it.
Names AsNames(std::initializer_list<std::string_view> names) {
  return {names.begin(), names.size()};
}

std::string FormatRange(std::int64_t lo, std::int64_t hi) {
  return std::to_string(lo) + ".." + std::to_string(hi);
}

class Node {
 public:
  // Keeps a pointer to the value and a view of the text, but its own copy of the path. The JSON
  // tree and the text must outlive the Node.
  Node(const Json& v, Path path, std::string_view text) : v_(&v), path_(std::move(path)), text_(text) {}

  const Json& json() const { return *v_; }
  const Path& path() const { return path_; }

  // The Fail functions do not return, which is why callers can use a value straight after a check
  // and why some functions end in Fail without a return.
  [[noreturn]] void Fail(std::string message) const {
    throw Reject{path_, FormatPath(path_), std::move(message), false};
  }
  [[noreturn]] void FailAtKey(std::string message) const {
    throw Reject{path_, FormatPath(path_), std::move(message), true};
  }
  // Points at this object but names the absent member, so a step without a time is reported at the
  // step's opening brace under a key such as steps[2].at.
  [[noreturn]] void FailMissing(std::string_view key, std::string message) const {
    throw Reject{path_, FormatPath(Child(path_, std::string(key))), std::move(message), false};
  }

  const Json& Object() const {
    if (!v_->is_object()) Fail("must be an object, found " + Describe(*v_));
    return *v_;
  }
  const Json& Array() const {
    if (!v_->is_array()) Fail("must be an array, found " + Describe(*v_));
    return *v_;
  }

  // Empty means the key is absent. A key whose value is null is present and gives a Node, a
  // difference that the tap action relies on. Rejects when this value is not an object.
  std::optional<Node> Find(std::string_view key) const {
    const Json& obj = Object();
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return Member(it.key(), it.value());
  }
  Node Require(std::string_view key) const {
    std::optional<Node> n = Find(key);
    if (!n) FailMissing(key, "missing");
    return *n;
  }
  Node Member(const std::string& key, const Json& value) const {
    return Node(value, Child(path_, key), text_);
  }
  // Does no checking of its own: the caller must already know that this is an array and that i is
  // below its size.
  Node Element(std::size_t i) const { return Node((*v_)[i], Child(path_, i), text_); }

  // Members in file order; rejects any key not in `allowed`.
  std::vector<Node> Members(std::initializer_list<std::string_view> allowed, std::string_view what) const {
    std::vector<Node> out;
    for (auto it = Object().begin(); it != Object().end(); ++it) {
      Node m = Member(it.key(), it.value());
      // All keys are checked before the list is returned, so an unknown key is reported ahead of a
      // bad value, even one that stands earlier in the same object. Several callers use Members
      // just for this check and drop the result.
      if (!OneOf(it.key(), AsNames(allowed))) {
        m.FailAtKey("unknown " + std::string(what) + " " + Quote(it.key()) + "; expected one of " +
                    JoinNames(AsNames(allowed)));
      }
      out.push_back(std::move(m));
    }
    return out;
  }

  std::vector<Node> AllMembers() const {
    std::vector<Node> out;
    for (auto it = Object().begin(); it != Object().end(); ++it) out.push_back(Member(it.key(), it.value()));
    return out;
  }

  std::vector<Node> Elements() const {
    std::vector<Node> out;
    // Array() rejects any other type on the first pass, before an element is touched. An empty
    // array gives an empty list.
    for (std::size_t i = 0; i < Array().size(); ++i) out.push_back(Element(i));
    return out;
  }

  std::string String() const {
    if (!v_->is_string()) Fail("must be a string, found " + Describe(*v_));
    return v_->get<std::string>();
  }
  std::string NonEmptyString() const {
    std::string s = String();
    if (s.empty()) Fail("must not be empty");
    return s;
  }

  bool Bool() const {
    if (!v_->is_boolean()) Fail("must be true or false, found " + Describe(*v_));
    return v_->get<bool>();
  }

  // Accepts lo..hi, both ends included. Callers narrow the result to int, int32 or a byte, and
  // rely on passing limits that fit the narrower type.
  std::int64_t Integer(std::int64_t lo, std::int64_t hi) const {
    const std::string range = FormatRange(lo, hi);
    // Non-negative literals arrive as unsigned and may exceed the signed range.
    if (v_->is_number_unsigned()) {
      const auto u = v_->get<std::uint64_t>();
      // The first test has to come first: 9223372036854775808 is one above the int64 maximum, and
      // casting it would give a negative number that could slip past the range tests.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          static_cast<std::int64_t>(u) < lo || static_cast<std::int64_t>(u) > hi) {
        Fail("out of range: " + std::to_string(u) + " is not in " + range);
      }
      return static_cast<std::int64_t>(u);
    }
    if (v_->is_number_integer()) {
      const auto i = v_->get<std::int64_t>();
      if (i < lo || i > hi) Fail("out of range: " + std::to_string(i) + " is not in " + range);
      return i;
    }
    // A literal like 99999999999999999999 arrives as a float although it was written as an
    // integer, so it is called out of range. Both 1.0 and 1e3 fall through and are refused as not
    // being integers.
    if (v_->is_number_float() && IsIntegerLiteral()) Fail("out of range: must be in " + range);
    Fail("must be an integer, found " + Describe(*v_));
  }

  // Checks a lower bound, which lo_inclusive makes >= or >. There is no upper bound here, so
  // callers that need one, such as until and a recording's fps, test it themselves.
  double Number(double lo, bool lo_inclusive) const {
    if (!v_->is_number()) Fail("must be a number, found " + Describe(*v_));
    const double d = v_->get<double>();
    // Tested before the bound, because a NaN would make both comparisons below false and pass.
    if (!std::isfinite(d)) Fail("out of range");
    if (d < lo || (!lo_inclusive && d == lo)) {
      // The bound is printed as an int, which suits the whole numbers callers pass, 0 and -1e6.
      Fail(std::string("must be ") + (lo_inclusive ? ">= " : "> ") + std::to_string(static_cast<int>(lo)));
    }
    return d;
  }

  // The library reads an integer literal too large for 64 bits as a float; the text tells them apart.
  bool IsIntegerLiteral() const {
    std::optional<std::size_t> at = Locator(text_).Find(path_, false);
    if (!at) return false;
    std::size_t end = *at;
    // Reads the run of digits and minus signs, then looks at what follows. In 12345, the run ends
    // at the comma, so it is an integer; in 1.5 and 1e5 it ends at '.' and 'e', so they are not. A
    // value that starts with another character gives an empty run and false.
    while (end < text_.size() && std::string_view("-0123456789").find(text_[end]) != std::string_view::npos)
      ++end;
    return end > *at &&
           (end == text_.size() || std::string_view(".eE").find(text_[end]) == std::string_view::npos);
  }

 private:
  const Json* v_;
  Path path_;
  std::string_view text_;
};

// Splits "Class.name" into its two parts.
std::pair<std::string, std::string> SplitClassMember(const std::string& s) {
  // Needs exactly one dot with text on both sides. "Ab.cd" gives Ab and cd, while "Ab", ".cd",
  // "Ab." and "a.b.c" give two empty strings, so callers need test only the first.
  const std::size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == s.size() ||
      s.find('.', dot + 1) != std::string::npos) {
    return {};
  }
  return {s.substr(0, dot), s.substr(dot + 1)};
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) return Error(ec.message());
  // Only regular files: a device or pipe could block or never end.
  if (!std::filesystem::is_regular_file(st)) return Error("not a regular file");
  // The size is checked before opening, so an oversized file is refused without reading its
  // contents.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Error(ec.message());
  if (size > kMaxFileBytes) return Error("larger than 64 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open");
  std::ostringstream buf;
  // An empty file inserts no characters, which sets failbit on buf but leaves its text empty, so
  // the result is an empty string and not an error.
  buf << in.rdbuf();
  if (in.bad()) return Error("read error");
  return std::move(buf).str();
}

class Reader {
 public:
  // Copies base_dir but only refers to the text and the checks, which must both outlive the
  // Reader.
  Reader(std::string_view text, const std::string& base_dir, const ScenarioChecks& checks)
      : text_(text), base_dir_(base_dir), checks_(checks) {}

  // Fills the Scenario in the order the keys appear in the file. Keys that are absent keep the
  // defaults of Scenario, except until, which is required.
  Scenario Read(const Json& root) {
    Scenario s;
    s.base_dir = base_dir_;
    Node top(root, {}, text_);
    if (!root.is_object()) top.Fail("the scenario must be a JSON object, found " + Describe(root));
    bool has_until = false;
    for (const Node& n : top.Members({"name", "prefs", "settings", "fields", "android", "http", "videos",
                                      "steps", "utc_start", "screen", "camera", "until"},
                                     "top-level key")) {
      const std::string& key = n.path().back().key;
      if (key == "name") {
        s.name = n.String();
      } else if (key == "prefs") {
        s.prefs = Prefs(n);
      } else if (key == "settings") {
        for (const Node& m : n.Members({"resource_host", "trivia_host", "video_redirect_host",
                                        "fallback_sso_ticket", "ca_file", "data_dir"},
                                       "setting")) {
          s.settings.emplace_back(m.path().back().key, m.String());
        }
      } else if (key == "fields") {
        for (const Node& f : n.AllMembers()) {
          auto [cls, field] = SplitClassMember(f.path().back().key);
          if (cls.empty()) f.FailAtKey("must name a field as \"Class.field\"");
          // The check is optional. Without one, a field name only has to split into two parts and
          // its value is taken as given.
          if (checks_.field) {
            // The check and FieldValue use plain nlohmann::json, so the value is converted from
            // the ordered kind. A refusal is shown at the key, even if the value caused it.
            if (kv::Status fits = checks_.field(cls, field, nlohmann::json(f.json())); !fits)
              f.FailAtKey(fits.message());
          }
          s.fields.push_back(FieldValue{std::move(cls), std::move(field), nlohmann::json(f.json())});
        }
      } else if (key == "android") {
        s.android = n.Bool();
      } else if (key == "http") {
        for (const Node& r : n.Elements()) s.http.push_back(ReadRoute(r));
      } else if (key == "videos") {
        for (const Node& v : n.AllMembers()) s.videos[v.path().back().key] = ReadVideo(v);
      } else if (key == "steps") {
        for (const Node& st : n.Elements()) s.steps.push_back(ReadStep(st));
      } else if (key == "utc_start") {
        s.utc_start = n.Integer(-kMaxUtcStart, kMaxUtcStart);
      } else if (key == "screen") {
        // Called for its check on unknown keys alone. Require below then fetches both members,
        // whichever order they were written in.
        n.Members({"width", "height"}, "screen key");
        s.screen.width = static_cast<int>(n.Require("width").Integer(1, 16384));
        s.screen.height = static_cast<int>(n.Require("height").Integer(1, 16384));
      } else if (key == "camera") {
        s.camera = ReadCamera(n);
      } else if (key == "until") {
        s.until = n.Number(0, true);
        if (s.until > kMaxUntil)
          n.Fail("out of range: at most " + std::to_string(static_cast<int>(kMaxUntil)) + " s (a day)");
        // A flag is needed because 0 is a valid until, so the value itself cannot show whether the
        // key was given.
        has_until = true;
      }
    }
    if (!has_until) top.FailMissing("until", "missing: the virtual seconds to run");
    // Sorts by time, and being stable it leaves steps with equal times in file order. Times 2, 1,
    // 1 end up with source_index 1, 2, 0, so source_index still names the position in the file.
    std::stable_sort(s.steps.begin(), s.steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    return s;
  }

 private:
  static PrefValue Pref(const Node& n) {
    if (n.json().is_string()) return n.String();
    // Oversized integer literals are let through to Integer, so that they are reported as out of
    // range rather than as the wrong type.
    if (n.json().is_number_integer() || (n.json().is_number_float() && n.IsIntegerLiteral())) {
      return static_cast<std::int32_t>(
          n.Integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }
    n.Fail("must be an integer or a string, found " + Describe(n.json()));
  }

  // Serves both the top-level prefs and the set_pref action. A vector keeps the pairs in file
  // order, which a map sorted by key would lose.
  static std::vector<std::pair<std::string, PrefValue>> Prefs(const Node& n) {
    std::vector<std::pair<std::string, PrefValue>> out;
    for (const Node& p : n.AllMembers()) out.emplace_back(p.path().back().key, Pref(p));
    return out;
  }

  Route ReadRoute(const Node& n) const {
    static constexpr std::string_view kAnswers[] = {"body", "body_text", "body_file", "image", "fail"};
    Route r;
    // These three point into the members vector below, which therefore has to stay alive and
    // unchanged until the function returns.
    const Node* url = nullptr;
    const Node* answer = nullptr;
    const Node* status = nullptr;
    std::vector<Node> members = n.Members({"method", "url", "url_prefix", "status", "body", "body_text",
                                           "body_file", "image", "fail", "after", "times"},
                                          "route key");
    for (const Node& m : members) {
      const std::string& key = m.path().back().key;
      if (key == "url" || key == "url_prefix") {
        // Either key sets url, so this also catches url followed by url_prefix. The same key twice
        // was already refused by the parser.
        if (url) m.FailAtKey("a route has url or url_prefix, not both");
        url = &m;
        r.url = m.NonEmptyString();
        r.prefix = key == "url_prefix";
      } else if (OneOf(key, kAnswers)) {
        if (answer) {
          m.FailAtKey("a route has one answer; " + Quote(answer->path().back().key) + " is already given");
        }
        answer = &m;
      } else if (key == "method") {
        r.method = m.NonEmptyString();
      } else if (key == "status") {
        status = &m;
        r.status = static_cast<int>(m.Integer(100, 599));
      } else if (key == "after") {
        r.after = m.Number(0, true);
      } else if (key == "times") {
        r.times = static_cast<int>(m.Integer(1, std::numeric_limits<int>::max()));
      }
    }
    if (!url) n.FailMissing("url", "missing: a route needs url or url_prefix");
    // Read after the loop, so a second answer or a missing url is reported before any body file is
    // opened. A route without an answer keeps the default one of Route.
    if (answer) r.answer = ReadAnswer(*answer);
    // Tested here because status and fail may come in either order, so both must have been seen.
    // Only a written status counts; the default does not.
    if (status && answer && answer->path().back().key == "fail") {
      status->FailAtKey("a failing route sends no HTTP answer, so it has no status");
    }
    return r;
  }

  // ---- videos: a simulated frame counter, or a real clip `{"file": ...}` ----
  VideoSpec ReadVideo(const Node& v) const {
    v.Members({"frames", "fps", "starts_after", "file"}, "video key");
    VideoSpec vs;
    // With a file, the counter keys are refused, the path is resolved and the function returns
    // early. Without one, frames and fps are required and starts_after is optional.
    if (auto file = v.Find("file")) {
      // The clip says its own frame count and rate.
      for (const char* taken : {"frames", "fps", "starts_after"}) {
        if (auto given = v.Find(taken))
          given->FailAtKey("a video with a file takes its frames and rate from the clip; remove " +
                           Quote(taken));
      }
      std::filesystem::path path(file->NonEmptyString());
      // Relative paths count from the scenario's base directory, not from the working directory of
      // the process.
      if (path.is_relative()) path = std::filesystem::path(base_dir_) / path;
      std::error_code ec;
      // Only checks that a regular file is there; its contents are not read. With the error_code
      // overload a failed lookup gives false and is reported at this key instead of throwing.
      if (!std::filesystem::is_regular_file(path, ec)) file->Fail("no such file: " + Quote(path.string()));
      // Removes dot segments by text alone, so "./clips/../a.mp4" becomes "a.mp4".
      vs.file = path.lexically_normal().string();
      return vs;
    }
    vs.frames = static_cast<int>(v.Require("frames").Integer(1, std::numeric_limits<int>::max()));
    vs.fps = v.Require("fps").Number(0, false);
    if (auto late = v.Find("starts_after")) vs.starts_after = late->Number(0, true);
    return vs;
  }
  // ---- end of videos ----

  CameraSpec ReadCamera(const Node& n) const {
    std::vector<Node> members =
        n.Members({"rgba", "file", "video", "frames", "fps", "intrinsics"}, "camera key");
    const Node* source = nullptr;
    for (const Node& m : members) {
      const std::string& key = m.path().back().key;
      // These two only accompany a source. Whether they are allowed depends on its kind, which is
      // known once the loop has ended.
      if (key == "fps" || key == "intrinsics") continue;
      if (source) m.FailAtKey("a camera has one of rgba, file, video or frames");
      source = &m;
    }
    if (!source) n.Fail("a camera has one of rgba, file, video or frames");
    const std::string& kind = source->path().back().key;
    if (kind == "video" || kind == "frames") return ReadRecording(n, members, *source);
    for (const Node& m : members) {
      // Comparing addresses works because source points into this same vector. Any other member
      // still here is fps or intrinsics, since a second source was refused above.
      if (&m != source) m.FailAtKey(Quote(m.path().back().key) + " belongs to a recording (video or frames)");
    }
    CameraSpec camera;
    const Node& m = *source;
    if (kind == "rgba") {
      camera.rgba = Rgba(m);
      return camera;
    }
    // Keeps the path as written, while the resolved path is used for reading and for the error
    // text. The whole file is loaded here, so one that cannot be read rejects the scenario.
    camera.file = m.NonEmptyString();
    std::filesystem::path path(camera.file);
    if (path.is_relative()) path = std::filesystem::path(base_dir_) / path;
    Result<std::string> bytes = ReadWholeFile(path);
    if (!bytes) m.Fail("cannot read " + Quote(path.string()) + ": " + bytes.message());
    camera.file_bytes = std::move(bytes).value();
    return camera;
  }

  // ---- A recording camera: {"video": ...} or {"frames": ...}, with "fps" and "intrinsics" ----
  // The files are opened by the runner (a clip that cannot be decoded is a failed run, not an unusable
  // scenario); here only the keys are checked.
  CameraSpec ReadRecording(const Node& n, const std::vector<Node>& members, const Node& source) const {
    CameraSpec camera;
    CameraSpec::Recording rec;
    // Tells a folder of pictures from a clip; both otherwise go through the same steps.
    rec.frames = source.path().back().key == "frames";
    rec.given = source.NonEmptyString();
    std::filesystem::path path(rec.given);
    if (path.is_relative()) path = std::filesystem::path(base_dir_) / path;
    rec.path = path.string();
    for (const Node& m : members) {
      const std::string& key = m.path().back().key;
      if (key == "fps") {
        rec.fps = m.Number(0, false);
        if (rec.fps > 1000) m.Fail("out of range: at most 1000 frames a second");
      } else if (key == "intrinsics") {
        std::array<double, 4> k{};
        const char* names[] = {"fx", "fy", "cx", "cy"};
        m.Members({"fx", "fy", "cx", "cy"}, "intrinsics key");
        // The focal values fx and fy (i < 2) must be strictly above 0. The centre values cx and cy
        // may be negative, down to and including -1e6.
        for (int i = 0; i < 4; ++i) k[i] = m.Require(names[i]).Number(i < 2 ? 0 : -1e6, i >= 2);
        rec.intrinsics = k;
      }
    }
    // Number above refuses an fps of 0, so 0 here means that the key was not given. A clip may
    // leave it out.
    if (rec.frames && rec.fps == 0)
      n.FailMissing("fps", "missing: a folder of pictures needs its frames per second");
    camera.recording = std::move(rec);
    return camera;
  }
  // ---- end of a recording camera ----

  static std::array<std::uint8_t, 4> Rgba(const Node& rgba) {
    if (!rgba.json().is_array() || rgba.json().size() != 4) {
      // For an array the actual length is added, so three entries give "found an array of 3",
      // which shows that the count is wrong and not the type.
      rgba.Fail("must be an array of 4 integers 0..255 (r, g, b, a), found " + Describe(rgba.json()) +
                (rgba.json().is_array() ? " of " + std::to_string(rgba.json().size()) : std::string()));
    }
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(rgba.Element(i).Integer(0, 255));
    return out;
  }

  // Reads exactly three finite numbers, negative ones included. It does not use Node::Number,
  // since that requires a lower bound.
  static std::array<double, 3> Vector3(const Node& v) {
    if (!v.json().is_array() || v.json().size() != 3)
      v.Fail("must be an array of 3 numbers, found " + Describe(v.json()));
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
      const Node e = v.Element(i);
      if (!e.json().is_number()) e.Fail("must be a number, found " + Describe(e.json()));
      out[i] = e.json().get<double>();
      if (!std::isfinite(out[i])) e.Fail("out of range");
    }
    return out;
  }

  Route::Answer ReadAnswer(const Node& n) const {
    const std::string& key = n.path().back().key;
    // The inline JSON is written out again in compact form with its keys in file order: {"b": 1,
    // "a": [2, 3]} is stored as {"b":1,"a":[2,3]}. The spacing of the scenario file is not kept; a
    // route that needs exact text uses body_text or body_file.
    if (key == "body") {
      return Route::Body{n.json().dump(-1, ' ', false, Json::error_handler_t::replace),
                         Route::Body::Kind::kJson};
    }
    if (key == "body_text") return Route::Body{n.String(), Route::Body::Kind::kText};
    if (key == "body_file") {
      const std::string name = n.NonEmptyString();
      std::filesystem::path path(name);
      if (path.is_relative()) path = std::filesystem::path(base_dir_) / path;
      Result<std::string> bytes = ReadWholeFile(path);
      if (!bytes) n.Fail("cannot read " + Quote(path.string()) + ": " + bytes.message());
      return Route::Body{std::move(bytes).value(), Route::Body::Kind::kFile};
    }
    if (key == "fail") return Route::Fail{n.String()};
    // image
    n.Members({"width", "height", "rgba"}, "image key");
    // No test of the key is needed, because ReadRoute passes only names from kAnswers and the
    // other four have returned above.
    Route::Image img;
    img.width = static_cast<int>(n.Require("width").Integer(1, 16384));
    img.height = static_cast<int>(n.Require("height").Integer(1, 16384));
    img.rgba = Rgba(n.Require("rgba"));
    return img;
  }

  static Step ReadStep(const Node& n) {
    static constexpr std::string_view kActions[] = {
        "set_pref", "invoke",       "key_down",    "key_up",      "pointer_down", "pointer_up", "tap",
        "type",     "target_found", "target_lost", "image_added", "video_end",    "dump",       "screenshot"};
    Step step;
    // The step must come from Elements, so that the last path segment is its array index. It is
    // recorded now because the steps are sorted by time later.
    step.source_index = n.path().back().index;
    // Called for its type check: the loop below uses key(), which exists only for members of an
    // object.
    n.Object();
    std::optional<Node> action;
    std::optional<Node> invoke_extra;  // index or args
    std::optional<Node> pose;
    for (auto it = n.json().begin(); it != n.json().end(); ++it) {
      Node m = n.Member(it.key(), it.value());
      if (it.key() == "at") continue;
      if (it.key() == "pose") {
        pose = m;
        continue;
      }
      if (it.key() == "index" || it.key() == "args") {
        // Keeps just the first of the two, which is enough to report it on a wrong action.
        // ReadAction fetches index and args from the step again for their values.
        if (!invoke_extra) invoke_extra = m;
        continue;
      }
      if (!OneOf(it.key(), kActions))
        m.FailAtKey("unknown action " + Quote(it.key()) + "; expected one of " + JoinNames(kActions));
      if (action)
        m.FailAtKey("a step has one action; " + Quote(action->path().back().key) + " is already given");
      action = m;
    }
    step.at = n.Require("at").Number(0, true);
    if (!action) n.Fail("a step needs one action: " + JoinNames(kActions));
    const std::string& name = action->path().back().key;
    // These checks wait until the loop is done, since index, args or pose may be written before
    // the action they belong to.
    if (invoke_extra && name != "invoke") invoke_extra->FailAtKey("only an invoke step takes index and args");
    if (pose && name != "target_found") pose->FailAtKey("only a target_found step takes a pose");
    step.action = ReadAction(n, *action, name);
    if (pose) {
      // The get cannot fail: a pose is accepted only with target_found, for which ReadAction
      // returns a Step::Target.
      auto& target = std::get<Step::Target>(step.action);
      pose->Members({"position", "rotation"}, "pose key");
      if (auto p = pose->Find("position")) target.position = Vector3(*p);
      if (auto r = pose->Find("rotation")) target.rotation = Vector3(*r);
    }
    return step;
  }

  // Takes the step besides the action's value, because index and args of an invoke stand next to
  // the action key and not inside it. The name has already been matched against kActions.
  static Step::Action ReadAction(const Node& step, const Node& a, const std::string& name) {
    if (name == "set_pref") return Step::SetPref{Prefs(a)};
    if (name == "invoke") {
      // "Class.Operation", or a path to a component followed by the operation.
      const std::string text = a.String();
      // Splits at the last dot, so the part before may contain dots itself: "A.B.Open" gives "A.B"
      // and "Open".
      const std::size_t last = text.rfind('.');
      std::string cls = last == std::string::npos ? "" : text.substr(0, last);
      std::string op = last == std::string::npos ? "" : text.substr(last + 1);
      // The emptiness test comes first because front() and back() need a non-empty string. The
      // rest refuses empty parts within the name, as in ".A.Open" and "A..B.Open".
      if (cls.empty() || op.empty() || cls.front() == '.' || cls.back() == '.' ||
          cls.find("..") != std::string::npos) {
        a.Fail("must be \"Class.Operation\"");
      }
      // Index 0 and an empty argument array stand when the step gives neither.
      Step::Invoke inv{std::move(cls), std::move(op), 0, nlohmann::json::array()};
      if (auto index = step.Find("index"))
        inv.index = static_cast<int>(index->Integer(0, std::numeric_limits<int>::max()));
      if (auto args = step.Find("args")) inv.args = nlohmann::json(args->Array());
      return inv;
    }
    if (name == "key_down" || name == "key_up") {
      std::string key = a.String();
      if (!OneOf(key, AsNames({"Escape", "A"})))
        a.Fail("unknown key " + Quote(key) + "; expected one of Escape, A");
      return Step::Key{std::move(key), name == "key_down"};
    }
    if (name == "pointer_down" || name == "pointer_up") {
      a.Members({"on", "index"}, "pointer key");
      // The index defaults to 0, and one struct serves both actions, with the last member telling
      // down from up.
      Step::Pointer p{a.Require("on").NonEmptyString(), 0, name == "pointer_down"};
      if (auto index = a.Find("index"))
        p.index = static_cast<int>(index->Integer(0, std::numeric_limits<int>::max()));
      return p;
    }
    if (name == "tap") {
      a.Members({"hit_tag", "screen", "over_control"}, "tap key");
      Step::Tap tap;
      if (auto screen = a.Find("screen")) {
        // A point on the screen: the platform's own ray cast says what it hits.
        if (a.Find("hit_tag")) screen->FailAtKey("a tap has hit_tag or screen, not both");
        if (!screen->json().is_array() || screen->json().size() != 2)
          screen->Fail("must be an array of 2 numbers (x, y in pixels), found " + Describe(screen->json()));
        std::array<double, 2> at{};
        for (std::size_t i = 0; i < 2; ++i) {
          const Node e = screen->Element(i);
          if (!e.json().is_number()) e.Fail("must be a number, found " + Describe(e.json()));
          at[i] = e.json().get<double>();
          if (!std::isfinite(at[i])) e.Fail("out of range");
        }
        tap.screen = at;
      } else {
        Node tag = a.Require("hit_tag");
        // An explicit null is allowed and leaves tap.hit_tag at its default. Leaving the key out
        // without a screen point is an error, raised by Require above.
        if (!tag.json().is_null()) {
          if (!tag.json().is_string()) tag.Fail("must be a string or null, found " + Describe(tag.json()));
          tap.hit_tag = tag.String();
        }
      }
      if (auto over = a.Find("over_control")) tap.over_control = over->Bool();
      return tap;
    }
    if (name == "type") {
      a.Members({"field", "text"}, "type key");
      // The field must be a valid inspection path, while the text may be any string, including an
      // empty one.
      return Step::Type{Path(a.Require("field")), a.Require("text").String()};
    }
    // An empty name is a target the tracker reports without a name.
    if (name == "target_found" || name == "target_lost")
      return Step::Target{a.String(), name == "target_found", {}, {}};
    if (name == "image_added") {
      Step::ImageAdded added;
      for (const Node& e : a.Elements()) added.names.push_back(e.NonEmptyString());
      return added;
    }
    if (name == "video_end") return Step::VideoEnd{Path(a)};
    if (name == "screenshot") {
      // The name becomes a file in the shots folder, so it may not reach outside it.
      std::string shot = a.NonEmptyString();
      // The length 3 is given because the set contains a NUL, at which a plain literal would end,
      // leaving NUL out of the search. The names "." and ".." are tested apart since they hold
      // none of these characters.
      if (shot == "." || shot == ".." || shot.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        a.Fail("must be a plain file name, without folders");
      }
      return Step::Screenshot{std::move(shot)};
    }
    // dump
    Step::Dump dump;
    // The last action left, so it has no test of its own. One malformed path rejects the whole
    // scenario.
    for (const Node& e : a.Elements()) dump.paths.push_back(Path(e));
    return dump;
  }

  // A path checked when the file is read, so that a bad one stops the run before it starts.
  static std::string Path(const Node& n) {
    // Within Reader this function's name hides the Path type used by Node, so Path(...) here
    // returns a checked string and not a list of segments.
    std::string path = n.NonEmptyString();
    if (kv::Status ok = CheckInspectionPath(path); !ok) n.Fail(ok.message());
    return path;
  }

  std::string_view text_;
  std::string base_dir_;
  const ScenarioChecks& checks_;
};

// Without an offset the line and column stay 0, which ToString takes as no known place and leaves
// out.
ScenarioError ErrorAt(std::string_view text, const std::string& file, std::optional<std::size_t> offset,
                      std::string key, std::string message) {
  ScenarioError e{file, 0, 0, std::move(key), std::move(message)};
  if (offset) {
    const LineColumn lc = LineColumnAt(text, *offset);
    e.line = lc.line;
    e.column = lc.column;
  }
  return e;
}

}  // namespace

// A full message reads "a.json:3:5: steps[0].at: missing". Parts that are unknown are dropped with
// their separators, so a file that cannot be read shows just its name and the message.
std::string ScenarioError::ToString() const {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line) + ":" + std::to_string(column);
  if (!out.empty()) out += ": ";
  if (!key.empty()) out += key + ": ";
  return out + message;
}

// "items[12]" gives the name items and index 12; "items" gives the name and no index. Returns
// false for an empty name, an empty or unclosed bracket and a second index, as in "a[1][2]". The
// outputs count only when it returns true, since name may be set before a bad digit is found.
bool SplitIndexedName(std::string_view segment, std::string_view& name, std::optional<std::size_t>& index) {
  const std::size_t open = segment.find('[');
  index.reset();
  if (open == std::string_view::npos) {
    name = segment;
    return !name.empty();
  }
  // For "items[]" open is 5 and the size 7, so 5 + 2 > 6 refuses it for having no digit. back() is
  // valid because a '[' was found.
  if (open == 0 || segment.back() != ']' || open + 2 > segment.size() - 1) return false;
  name = segment.substr(0, open);
  std::size_t value = 0;
  for (char c : segment.substr(open + 1, segment.size() - open - 2)) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, as unsigned overflow wraps silently. With a 64-bit maximum of
    // 18446744073709551615 and value 1844674407370955161, a digit 5 gives (max - 5) / 10 equal to
    // value and passes, while a digit 6 lowers it by one and is refused.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return false;  // would wrap
    value = value * 10 + digit;
  }
  index = value;
  return true;
}

// Splits the path at every dot and requires each segment to pass SplitIndexedName. An empty path,
// a trailing dot and ".." each produce an empty segment and fail. It checks form only, not whether
// anything has that name.
kv::Status CheckInspectionPath(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
    std::string_view name;
    std::optional<std::size_t> index;
    if (!SplitIndexedName(segment, name, index)) {
      return kv::Error("malformed path segment " + Quote(segment) +
                       "; expected Name or Name[index], the index at most " +
                       std::to_string(std::numeric_limits<std::size_t>::max()));
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// Reports one error, the first found: JSON syntax, depth and duplicate keys, then a NUL byte, then
// the content. Exceptions derived from std::exception are turned into a ScenarioError too.
ScenarioResult ParseScenario(std::string_view text, const std::string& file_name, const std::string& base_dir,
                             const ScenarioChecks& checks) {
  try {
    DocumentBuilder doc;
    // The last two arguments make the parser insist that nothing follows the document and refuse
    // comments in it.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &doc, Json::input_format_t::json, true, false);
    if (!ok || doc.failure() != DocumentBuilder::Failure::kNone) {
      switch (doc.failure()) {
        case DocumentBuilder::Failure::kTooDeep:
          return ErrorAt(text, file_name, Locator(text).Find(doc.failure_path(), false),
                         FormatPath(doc.failure_path()),
                         "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
        // Asks for the key's second occurrence, so the report points at the repeat and not at the
        // first use.
        case DocumentBuilder::Failure::kDuplicateKey:
          return ErrorAt(text, file_name, Locator(text).Find(doc.failure_path(), true, 2),
                         FormatPath(doc.failure_path()), "duplicate key");
        default:
          return ErrorAt(text, file_name, doc.syntax_offset(), "", SyntaxText(doc.syntax_message()));
      }
    }
    // The JSON reader takes a NUL byte for the end of the text; nothing may follow the document.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
      return ErrorAt(text, file_name, nul, "", "invalid JSON: content after the JSON document");
    // Needs its own handler because Reject does not derive from std::exception. It owns copies of
    // its paths and text, so it stays usable after the Reader and its nodes are gone.
    try {
      return Reader(text, base_dir, checks).Read(doc.root());
    } catch (const Reject& r) {
      return ErrorAt(text, file_name, Locator(text).Find(r.place, r.at_key), r.key, r.message);
    }
  } catch (const std::exception& ex) {
    // Only resource exhaustion should get here; the message says so plainly.
    return ScenarioError{file_name, 0, 0, "", std::string("internal error: ") + ex.what()};
  }
}

ScenarioResult LoadScenarioFile(const std::string& path, const ScenarioChecks& checks) {
  Result<std::string> text = Error();
  try {
    // Besides returning errors this can throw, for instance when memory runs out, so both ways are
    // folded into one failed Result.
    text = ReadWholeFile(path);
  } catch (const std::exception& ex) {
    text = Error(ex.what());
  }
  if (!text) return ScenarioError{path, 0, 0, "", "cannot read the scenario file: " + text.message()};
  // Makes the scenario's own folder the base for the files it names: "runs/a.json" gives "runs". A
  // bare "a.json" has no parent, so "." is used for the current directory.
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  return ParseScenario(*text, path, dir, checks);
}

}  // namespace kv::sim
