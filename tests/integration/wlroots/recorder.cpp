// The input tests' recorder, here run as a Wayland client of the session's sway.
#include "integration/input/recorder.cpp"
