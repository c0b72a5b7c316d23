#pragma once
// Release archives through libarchive: any compression libarchive reads, tar
// formats only, and only plain files, folders and links that stay inside.
#include "platform/archive_unpacker.h"

namespace vesk::linux_ui {

class LibarchiveUnpacker final : public platform::ArchiveUnpacker {
 public:
  Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& destination,
                      platform::UnpackLimits limits) override;
};

}  // namespace vesk::linux_ui
