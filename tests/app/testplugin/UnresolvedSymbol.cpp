// A plug-in library that needs a function no library provides, as one built against another
// release of the host would.
extern "C" int korvo_test_function_nobody_defines();

namespace {
const int registered = korvo_test_function_nobody_defines();
}
