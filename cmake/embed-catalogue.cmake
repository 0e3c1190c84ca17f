# Writes a compiled message catalogue (.mo) as a C++ source file, so that the
# Windows program carries it inside the exe, with nothing beside it:
#   cmake -DINPUT=zh_CN.mo -DOUTPUT=catalogue.cc -DNAME=kChineseCatalogue -P embed-catalogue.cmake
# The source defines NAME (the bytes, as a string literal) and NAMESize (their
# number, without the literal's closing NUL).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes a line, each written as \xNN.
set(lines "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 64 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
  string(APPEND lines "    \"${chunk}\"\n")
  math(EXPR at "${at} + 64")
endwhile()
file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT_NAME} by cmake/embed-catalogue.cmake: do not edit.
#include <cstddef>

namespace ebooklist {

extern const char ${NAME}[];
extern const size_t ${NAME}Size;

const char ${NAME}[] =
${lines}    \"\";
const size_t ${NAME}Size = ${size};

}  // namespace ebooklist
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
