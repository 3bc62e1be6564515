// Starts https_server.py (beside this file) on 127.0.0.1 for the whole test program and points
// the shared HTTP client at it, for every host. A test program adds it in its main():
//   ::testing::AddGlobalTestEnvironment(new vorpell::testing::LocalHttpsServer);
// and links vorpell_test_support. Stopped when the program's tests end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorpell::testing {

class ChildProcess;
class TempDir;

class LocalHttpsServer : public ::testing::Environment {
 public:
  static LocalHttpsServer* instance;

  LocalHttpsServer();
  ~LocalHttpsServer() override;

  std::filesystem::path base;  // a private temporary folder for the whole program
  std::filesystem::path root;  // what the server serves
  std::filesystem::path work;  // certificates and the request logs

  void SetUp() override;
  void TearDown() override;

  // Every request so far, as "<Host> <path>" lines.
  [[nodiscard]] std::vector<std::string> requests() const;
  void clear_requests() const;

  // Requests with "stall=1" get their head and then nothing until release_stalled(), which ends
  // them (and every later one at once) without a body; stall_again() makes new ones stall again.
  void release_stalled() const;
  void stall_again() const;

 private:
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace vorpell::testing
