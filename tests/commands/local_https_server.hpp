// Starts tests/commands/https_server.py on 127.0.0.1 for the whole test program and points the
// shared HTTP client at it. Stopped by process id when the program ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http/http_client_testing.hpp"

// POSIX leaves this declaration to the program; posix_spawnp below needs it to hand the server
// this process's environment.
extern char** environ;

namespace vorpell::testing {

// As a test environment it is set up before the first test and torn down after the last. Setup
// creates the folders, spawns the server with its output on a pipe, waits for the line with port
// and certificate file, and routes the client there. Tests then put files under root and read back
// what was requested.
class LocalHttpsServer : public ::testing::Environment {
 public:
  // Null until SetUp has run to its end, so it must not be used before the tests start.
  static LocalHttpsServer* instance;

  std::filesystem::path base;  // a private temporary folder for the whole program
  std::filesystem::path root;  // what the server serves
  std::filesystem::path work;  // certificates and the request log

  void SetUp() override {
    // mkdtemp overwrites the X characters in place, hence a writable string that holds the real
    // name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorpell-net-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    root = base / "root";
    work = base / "work";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(work);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv below only points into these strings, so they must live until the spawn call returns.
    const std::string script = VORPELL_HTTPS_SERVER_SCRIPT;
    const std::string root_text = root.string();
    const std::string work_text = work.string();
    std::vector<char*> argv = {const_cast<char*>("python3"),
                               const_cast<char*>(script.c_str()),
                               const_cast<char*>("--root"),
                               const_cast<char*>(root_text.c_str()),
                               const_cast<char*>("--work"),
                               const_cast<char*>(work_text.c_str()),
                               nullptr};
    // The call returns an error number instead of setting errno, so zero is the only success.
    ASSERT_EQ(::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The server prints "<port> <ca file>" once it listens.
    FILE* from_server = ::fdopen(out[0], "r");
    // fgets blocks until the server has printed its line, which is what makes setup wait for it.
    // The parent closed its own write end first, since holding it open would keep the pipe from
    // ever reporting its end.
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, from_server), nullptr)
        << "the HTTPS server did not start";
    std::fclose(from_server);
    char ca_file[4096] = {};
    unsigned port = 0;
    // The width 4095 leaves room for the terminating zero in the buffer.
    ASSERT_EQ(std::sscanf(line, "%u %4095s", &port, ca_file), 2) << line;
    const Status routed =
        http::testing::route_every_host_to_local_server(static_cast<std::uint16_t>(port), ca_file);
    ASSERT_TRUE(routed.ok()) << routed.error().chain();
    instance = this;
  }

  void TearDown() override {
    // The check matters because kill with the initial -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting reaps the child and ensures it has exited before its folders are deleted.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  // Every request so far, as "<Host> <path>" lines.
  std::vector<std::string> requests() const {
    // If the log does not exist yet, the first read fails and the list is empty.
    std::vector<std::string> lines;
    std::ifstream log(work / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  void clear_requests() const { std::ofstream(work / "requests.log", std::ios::trunc); }

 private:
  pid_t pid_ = -1;
};

// Being inline, it can be defined in a header and is still one pointer for the whole program.
inline LocalHttpsServer* LocalHttpsServer::instance = nullptr;

}  // namespace vorpell::testing
