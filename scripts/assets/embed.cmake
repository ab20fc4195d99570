# Writes the C++ source of the embedded asset table (run with cmake -P).
#
#   cmake -DASSET_DIR=<dir> -DASSETS=<path,path,...> -DOUTPUT=<file.cpp> -P embed.cmake
#
# ASSETS names the files relative to ASSET_DIR with forward slashes. The table is
# sorted bytewise by path; each file's bytes are pulled in by the assembler
# (.incbin), so compiling the result costs the same for a 100 KiB font as for a
# 150-byte icon. The record of each file carries its size, SHA-256 and
# modification time (seconds since the Unix epoch) read here; a creation time is
# not available from the file system and stays empty.
cmake_minimum_required(VERSION 3.25)

foreach(_var ASSET_DIR ASSETS OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "embed.cmake: ${_var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" _paths "${ASSETS}")
list(SORT _paths COMPARE STRING)
list(REMOVE_DUPLICATES _paths)

set(_asm "")
set(_decls "")
set(_records "")
set(_index 0)
foreach(_path IN LISTS _paths)
  set(_file "${ASSET_DIR}/${_path}")
  if(NOT EXISTS "${_file}" OR IS_DIRECTORY "${_file}")
    message(FATAL_ERROR "embed.cmake: missing asset ${_file}")
  endif()
  if(_path MATCHES "[\"\\\\]" OR _file MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "embed.cmake: unsupported character in ${_file}")
  endif()
  file(SIZE "${_file}" _size)
  file(SHA256 "${_file}" _sha)
  file(TIMESTAMP "${_file}" _mtime "%s" UTC)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _digest "${_sha}")
  string(REGEX REPLACE ",$" "" _digest "${_digest}")
  if(_mtime STREQUAL "")
    set(_mtime_expr "std::nullopt")
  else()
    set(_mtime_expr "std::uint64_t{${_mtime}}")
  endif()

  set(_sym "qh_ui_asset_${_index}")
  string(APPEND _asm
    "    \".globl ${_sym}\\n.hidden ${_sym}\\n.type ${_sym}, @object\\n.balign 16\\n\"\n"
    "    \"${_sym}:\\n.incbin \\\"${_file}\\\"\\n.size ${_sym}, ${_size}\\n.byte 0\\n\"\n")
  string(APPEND _decls
    "extern const unsigned char ${_sym}[] __attribute__((visibility(\"hidden\")));\n")
  string(APPEND _records
    "    {\"${_path}\", {${_sym}, ${_size}},\n"
    "     {${_digest}},\n"
    "     ${_mtime_expr}, std::nullopt},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

set(_text "// Generated from the asset files by scripts/assets/embed.cmake; do not edit.
#include \"assets_table.hpp\"

#include <cstdint>
#include <optional>

// The files' bytes, in read-only data, each followed by one zero byte that is
// not part of its contents.
__asm__(
    \".pushsection .rodata.qh_ui_assets, \\\"a\\\", @progbits\\n\"
${_asm}    \".popsection\\n\");

extern \"C\" {
${_decls}}

namespace qh_ui::assets::detail {
namespace {

constinit const AssetFile k_files[] = {
${_records}};

}  // namespace

std::span<const AssetFile> table() noexcept { return k_files; }

}  // namespace qh_ui::assets::detail
")

# Only touch the output when it changes, so an unchanged table is not recompiled.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_text}")
