#pragma once
// The message the web-process extension sends each new page's view once its
// guard is in place (a C string: the extension is built without the shell's
// code).
#define VESK_EXTENSION_READY "vesk-extension-ready"
