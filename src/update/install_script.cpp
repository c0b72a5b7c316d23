#include "update/install_script.h"

namespace vesk::update {

std::string install_script() {
  // Both moves must be renames: mv copies across file systems, and a copy
  // that fails half way leaves a broken bundle (and -T keeps mv from moving
  // the old bundle into one). A staged copy on another file system than the
  // bundle is therefore left alone.
  return "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
         "rm -rf \"$3.old\"\n"
         "[ \"$(stat -c %d \"$2\")\" = \"$(stat -c %d \"$3\")\" ] && mv -T \"$2\" \"$3.old\" || exit 1\n"
         "if mv -T \"$3\" \"$2\"; then rm -rf \"$3.old\"; else mv -T \"$3.old\" \"$2\"; exit 1; fi\n"
         // The bundle's own program, detached from this script's output.
         "if [ \"$4\" = 1 ]; then \"$2/bin/vesk\" >/dev/null 2>&1 & fi";
}

std::vector<std::string> install_command(long pid, const std::string& bundle, const std::string& staged,
                                         bool relaunch) {
  return {"/bin/sh", "-c", install_script(), "vesk-update", std::to_string(pid), bundle, staged, relaunch ? "1" : "0"};
}

}  // namespace vesk::update
