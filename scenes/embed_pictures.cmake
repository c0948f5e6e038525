# Writes OUT, a C++ source that holds the bytes of every file in FILES (a ;-list) and looks them up by
# file name: the pictures the app bundles, built into the library so that a scene needs no files.
set(body "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kPicture${index}[] = {\n${bytes}};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(kPicture${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Made by scenes/embed_pictures.cmake from scenes/pictures; not to be edited.
#include <string_view>

#include \"scenes/bundled_pictures.h\"

namespace kv::scenes {
namespace {
${body}
struct Entry {
  std::string_view name, bytes;
};
const Entry kEntries[] = {
${entries}};
}  // namespace

std::string_view BundledPictureBytes(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return e.bytes;
  return {};
}

}  // namespace kv::scenes
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
