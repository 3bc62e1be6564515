/*
 * Builds the shell command that runs the Python tar writer.
 */
#include "testing/tar_writer.hpp"

#include "testing/child_process.hpp"

namespace vorpell::testing {

std::filesystem::path tar_writer_script() {
  return VORPELL_TAR_WRITER_SCRIPT;
}

int write_tar(const std::filesystem::path& out, const std::vector<std::string>& entries) {
  std::string command = "python3 " + quoted(tar_writer_script()) + " " + quoted(out);
  // Quoting keeps the | inside an entry from acting as a shell pipe.
  for (const std::string& entry : entries) command += " " + quoted(std::filesystem::path(entry));
  return run_quietly(command);
}

}  // namespace vorpell::testing
