#pragma once
// The desktop's secret store, one item per (service, account). Every call
// blocks and is safe from any thread; the shell calls it off the main thread.
#include <string>

namespace vesk::platform {

class SecretStore {
 public:
  enum class Status { Ok, NotFound, Failed };
  struct ReadResult {
    Status status = Status::Failed;
    std::string data;
  };

  virtual ~SecretStore() = default;
  virtual ReadResult read(const std::string& service, const std::string& account) = 0;
  // Creates the item or replaces its data.
  virtual Status write(const std::string& service, const std::string& account, const std::string& data) = 0;
  // NotFound when there was nothing to delete.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace vesk::platform
