// Included before every source of the browser build, which has no C++
// exceptions (the runtime library is built without them): a try block runs
// as a plain block and its handlers never. Memory that runs out stops the
// module with a trap, which the page reports, instead of a bad_alloc.
#pragma once
// Formatting would put a space after catch and make it an object-like macro.
// clang-format off
#define try if (true)
#define catch(...) else if (false)
// clang-format on
