// Winelib compilers define _WIN32, yet the Linux libraries' headers must see
// Linux. Include between qm_unwin_begin.h and qm_unwin_end.h.
#pragma push_macro("_WIN32")
#pragma push_macro("_WIN64")
#pragma push_macro("__WIN32__")
#pragma push_macro("__WIN32")
#pragma push_macro("__WIN64")
#pragma push_macro("__WIN64__")
#pragma push_macro("WIN32")
#pragma push_macro("WIN64")
#undef _WIN32
#undef _WIN64
#undef __WIN32__
#undef __WIN32
#undef __WIN64
#undef __WIN64__
#undef WIN32
#undef WIN64
