# Turns one binary file into a C++ source holding its bytes, so the program
# carries the file inside the executable.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_file.cmake
#
# The source defines `extern unsigned char const SYMBOL[]` and
# `extern std::size_t const SYMBOL_size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# one line per 32 bytes keeps the generated file readable for the compiler's errors
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "extern unsigned char const ${SYMBOL}[];\n"
  "extern std::size_t const ${SYMBOL}_size;\n"
  "alignas(16) unsigned char const ${SYMBOL}[] = {\n${bytes}\n};\n"
  "std::size_t const ${SYMBOL}_size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
