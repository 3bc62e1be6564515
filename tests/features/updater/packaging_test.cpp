#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/updater/install_tree.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;

// The packages that CPack makes from this build: the Debian package unpacked, and the update
// artifact. CPack runs as scripts/release runs it, with umask 022, but without SOURCE_DATE_EPOCH,
// so the packaging's own time is the one that shows.
struct Packages {
  TempDir dir{"vorpell-packaging"};
  fs::path artifact;
  fs::path deb;
  fs::path tree() const { return dir / "deb"; }
  fs::path control() const { return dir / "control" / "control"; }
};

std::unique_ptr<const Packages> make_packages() {
  auto made = std::make_unique<Packages>();
  const std::string cpack =
      fmt::format("umask 022 && env -u SOURCE_DATE_EPOCH {} -G 'DEB;TGZ' --config {} -B {}",
                  VORPELL_CPACK_COMMAND, quoted(fs::path(VORPELL_BINARY_DIR) / "CPackConfig.cmake"),
                  quoted(made->dir / "out"));
  if (run_quietly(cpack) != 0) return made;
  for (const auto& entry : fs::directory_iterator(made->dir / "out")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tar.gz")) made->artifact = entry.path();
    if (name.ends_with(".deb")) made->deb = entry.path();
  }
  run_quietly(fmt::format("dpkg-deb -x {} {}", quoted(made->deb), quoted(made->tree())));
  run_quietly(fmt::format("dpkg-deb -e {} {}", quoted(made->deb), quoted(made->dir / "control")));
  return made;
}

// Made once for every case below.
const Packages& packages() {
  static const std::unique_ptr<const Packages> made = make_packages();
  return *made;
}

// The version as the application configuration document states it: the one place it is written.
std::string configured_version() {
  const auto document = nlohmann::json::parse(
      read_file(fs::path(VORPELL_SOURCE_DIR) / "config" / "vorpell.conf.json"));
  return document.at("version").get<std::string>();
}

// The update artifact that packaging makes must be one the updater installs: a tree relative to
// the install prefix, holding the same files as the Debian package.
TEST(Packaging, TheUpdateArtifactInstallsTheTreeOfTheDebianPackage) {
  const Packages& made = packages();
  ASSERT_FALSE(made.artifact.empty());
  ASSERT_FALSE(made.deb.empty());

  TempDir dir;
  const fs::path root = dir / "prefix";
  const Status installed = install_tree_archive(read_file(made.artifact), root);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_EQ(read_file(root / "share" / "applications" / "vorpell.desktop"),
            read_file(fs::path(VORPELL_SOURCE_DIR) / "packaging" / "vorpell.desktop"));

  const std::string control = read_file(made.control());
  EXPECT_NE(control.find("Package: vorpell\n"), std::string::npos) << control;
  // Every file of the Debian package under /usr is in the update, with the same content.
  for (const auto& entry : fs::recursive_directory_iterator(made.tree() / "usr")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), made.tree() / "usr");
    EXPECT_EQ(read_file(root / relative), read_file(entry.path())) << relative;
    if (relative == fs::path("bin") / "vorpell") {
      EXPECT_TRUE((fs::status(root / relative).permissions() & fs::perms::owner_exec) !=
                  fs::perms::none);
    }
  }
}

// Both packages are named and versioned from the configuration document, and the changelog they
// carry starts with that version's entry.
TEST(Packaging, ThePackagesCarryTheConfiguredVersion) {
  const Packages& made = packages();
  ASSERT_FALSE(made.deb.empty());
  const std::string version = configured_version();
  EXPECT_TRUE(made.artifact.filename().string().starts_with("vorpell-" + version + "-linux-"))
      << made.artifact;
  EXPECT_TRUE(made.deb.filename().string().starts_with("vorpell_" + version + "_")) << made.deb;
  const std::string control = read_file(made.control());
  EXPECT_NE(control.find("\nVersion: " + version + "\n"), std::string::npos) << control;
  const std::string changelog = output_of(
      "gzip -dc " + quoted(made.tree() / "usr" / "share" / "doc" / "vorpell" / "changelog.gz"));
  EXPECT_TRUE(changelog.starts_with("vorpell (" + version + ") ")) << changelog;
}

// Packaging the same build again gives the same bytes: both packages take their time from the
// newest changelog entry, not from the clock or the staged files, and the update artifact holds
// its entries in name order, not the file system's, owned by root, not by whoever packs it.
TEST(Packaging, PackagingTheSameBuildAgainGivesTheSameBytes) {
  const Packages& first = packages();
  ASSERT_FALSE(first.deb.empty());
  ASSERT_FALSE(first.artifact.empty());
  const std::unique_ptr<const Packages> second = make_packages();
  ASSERT_FALSE(second->deb.empty());
  ASSERT_FALSE(second->artifact.empty());
  for (const auto& [one, other] :
       {std::pair{first.deb, second->deb}, std::pair{first.artifact, second->artifact}}) {
    EXPECT_TRUE(read_file(one) == read_file(other))
        << output_of(fmt::format("sha256sum {} {}", quoted(one), quoted(other)));
  }

  // The changelog's newest entry ends with its maintainer line, whose date follows two spaces.
  std::smatch trailer;
  const std::string changelog = read_file(fs::path(VORPELL_SOURCE_DIR) / "packaging" / "changelog");
  ASSERT_TRUE(std::regex_search(changelog, trailer, std::regex("\n -- [^\n]*>  ([^\n]+)\n")));
  const std::string entry_time =
      output_of(fmt::format("date -u -d '{}' '+%Y-%m-%d %H:%M:%S' | tr -d '\n'", trailer[1].str()));
  ASSERT_FALSE(entry_time.empty()) << trailer[1];

  const std::string listing =
      output_of("TZ=UTC tar --numeric-owner --full-time -tvzf " + quoted(first.artifact));
  const std::regex line(R"((\S+) +(\d+)/(\d+) +\d+ (\S+ \S+) (.+))");
  std::vector<std::string> names;
  std::vector<std::string> other_owner_or_time;
  std::istringstream lines(listing);
  for (std::string text; std::getline(lines, text);) {
    std::smatch entry;
    ASSERT_TRUE(std::regex_match(text, entry, line)) << text;
    if (entry[2] != "0" || entry[3] != "0" || entry[4] != entry_time) {
      other_owner_or_time.push_back(text);
    }
    names.push_back(entry[5].str());
  }
  EXPECT_TRUE(other_owner_or_time.empty())
      << "not root's or not of " << entry_time << ":\n"
      << fmt::format("{}", fmt::join(other_owner_or_time, "\n"));
  ASSERT_FALSE(names.empty());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
}

// The Debian package depends on the libraries that the program and the module link (found by
// dpkg-shlibdeps), and has no maintainer scripts: the module is no library that needs ldconfig.
TEST(Packaging, TheDebianPackageDependsOnWhatItLinksAndRunsNoScripts) {
  const Packages& made = packages();
  ASSERT_FALSE(made.deb.empty());
  const std::string control = read_file(made.control());
  std::smatch depends;
  ASSERT_TRUE(std::regex_search(control, depends, std::regex("\nDepends: ([^\n]*)\n"))) << control;
  for (const char* library : {"libc6 ", "libgtk-3-0 ", "libwebkit2gtk-4.1-0 "}) {
    EXPECT_NE(depends[1].str().find(library), std::string::npos) << depends[1];
  }
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
    EXPECT_FALSE(fs::exists(made.dir / "control" / script)) << script;
  }
}

// Copies the source tree that a release builds from to `to`: no build folders, tests or page
// packages.
bool copy_sources(const fs::path& to) {
  return run_quietly(fmt::format(
             "mkdir {1} && tar -C {0} --exclude=./build --exclude=./.git --exclude=node_modules "
             "--exclude=./tests --exclude=./bench --exclude=./fuzz -cf - . | tar -C {1} -xf -",
             quoted(VORPELL_SOURCE_DIR), quoted(to))) == 0;
}

// The version is written only in the configuration document: a copy of the source tree with
// another version there configures a program and packages of that version, and a version that is
// not MAJOR.MINOR.PATCH stops the configure step.
TEST(Packaging, TheConfigurationDocumentAloneSetsTheVersion) {
  TempDir dir;
  const fs::path source = dir / "source";
  ASSERT_TRUE(copy_sources(source));
  const std::string document = read_file(source / "config" / "vorpell.conf.json");
  const std::string current = "\"version\": \"" + configured_version() + "\"";
  ASSERT_NE(document.find(current), std::string::npos);

  struct Case {
    const char* version;
    bool configures;
  };
  for (const Case& c : {Case{"9.8.7", true}, Case{"9.8", false}, Case{"9.8.7-rc.1", false}}) {
    SCOPED_TRACE(c.version);
    std::string changed = document;
    changed.replace(changed.find(current), current.size(),
                    fmt::format("\"version\": \"{}\"", c.version));
    write_file(source / "config" / "vorpell.conf.json", changed);
    const fs::path build = dir / "build";
    fs::remove_all(build);
    const std::string output = output_of(fmt::format(
        "{} -S {} -B {} -G Ninja -DCMAKE_MAKE_PROGRAM={} -DCMAKE_C_COMPILER={} "
        "-DCMAKE_CXX_COMPILER={} -DVORPELL_BUILD_TESTS=OFF -DVORPELL_BUILD_BENCH=OFF 2>&1; "
        "echo \"exit $?\"",
        VORPELL_CMAKE_COMMAND, quoted(source), quoted(build), quoted(VORPELL_MAKE_PROGRAM),
        quoted(VORPELL_C_COMPILER), quoted(VORPELL_CXX_COMPILER)));
    if (!c.configures) {
      EXPECT_FALSE(output.ends_with("exit 0\n")) << output;
      EXPECT_NE(output.find("must be a version of the form"), std::string::npos) << output;
      continue;
    }
    ASSERT_TRUE(output.ends_with("exit 0\n")) << output;
    const std::string cpack = read_file(build / "CPackConfig.cmake");
    EXPECT_NE(cpack.find("set(CPACK_PACKAGE_VERSION \"9.8.7\")"), std::string::npos);
    EXPECT_NE(cpack.find("set(CPACK_VORPELL_UPDATE_ARTIFACT_NAME \"vorpell-9.8.7-linux-"),
              std::string::npos);
    EXPECT_NE(read_file(build / "generated" / "app" / "app_config_document.hpp")
                  .find("kAppVersion = \"9.8.7\";"),
              std::string::npos);
  }
}

// The key ID that the untrusted comment of a minisign public key file names.
std::string key_id_in(const std::string& public_key_file) {
  std::smatch id;
  if (!std::regex_search(public_key_file, id, std::regex("minisign public key ([0-9A-F]{16})\n"))) {
    return "no key ID in: " + public_key_file;
  }
  return id[1];
}

// A release whose secret key is not the key the build trusts stops before it builds anything,
// naming both keys, and leaves no signature: not even an earlier release's.
TEST(Packaging, AReleaseWithAnotherSigningKeyStopsBeforeTheBuild) {
  TempDir dir;
  const fs::path source = dir / "source";
  ASSERT_TRUE(copy_sources(source));
  // The page's packages are the sources' own, so scripts/setup finds them in place.
  fs::create_directory_symlink(fs::path(VORPELL_SOURCE_DIR) / "ui" / "node_modules",
                               source / "ui" / "node_modules");
  const fs::path packages = source / "build" / "package" / "packages";
  write_file(packages / "vorpell-1.0.0-linux-x86_64.tar.gz", "an earlier release");
  write_file(packages / "vorpell-1.0.0-linux-x86_64.tar.gz.minisig", "its signature");
  const fs::path key = dir / "keys" / "throwaway.key";
  const fs::path public_key = dir / "keys" / "throwaway.pub";
  fs::create_directories(key.parent_path());
  ASSERT_EQ(run_quietly(fmt::format("minisign -G -W -s {} -p {}", quoted(key), quoted(public_key))),
            0);

  const std::string output = output_of(
      fmt::format("cd {} && env VORPELL_SIGNING_KEY={} scripts/release 2>&1; echo \"exit $?\"",
                  quoted(source), quoted(key)));
  EXPECT_FALSE(output.ends_with("exit 0\n")) << output;
  const std::string cache = read_file(source / "build" / "package" / "CMakeCache.txt");
  std::smatch trusted;
  ASSERT_TRUE(
      std::regex_search(cache, trusted, std::regex("\nVORPELL_UPDATER_PUBKEY:STRING=([^\n]+)\n")));
  const std::string trusted_id = key_id_in(
      output_of(fmt::format("printf %s {} | base64 -d", testing::quoted(trusted[1].str()))));
  EXPECT_NE(output.find(fmt::format("release: the signing key {} (key ID {}) is not the key this "
                                    "build trusts (VORPELL_UPDATER_PUBKEY, key ID {})",
                                    fs::canonical(key).string(), key_id_in(read_file(public_key)),
                                    trusted_id)),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(source / "build" / "package" / "bin" / "vorpell"));
  std::vector<std::string> signatures;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.path().extension() == ".minisig") signatures.push_back(entry.path().string());
  }
  EXPECT_TRUE(signatures.empty()) << fmt::format("{}", fmt::join(signatures, "\n"));
}

// Whether the function `symbol` of the ELF file `file` begins with the landing pad of
// indirect-branch tracking (endbr64), which -fcf-protection gives every function that may be
// called indirectly.
bool starts_with_endbr64(const fs::path& file, const std::string& symbol) {
  const std::string address =
      output_of(fmt::format("{{ nm {0}; nm -D {0}; }} 2>/dev/null | awk '$3 == \"{1}\" && $2 ~ "
                            "/^[TW]$/ {{ print $1; exit }}'",
                            quoted(file), symbol));
  if (address.empty()) return false;
  const unsigned long start = std::stoul(address, nullptr, 16);
  return output_of(fmt::format("objdump -d --start-address={:#x} --stop-address={:#x} {}", start,
                               start + 4, quoted(file)))
             .find("endbr64") != std::string::npos;
}

// One ELF file and the hardening it must show.
struct Built {
  fs::path file;
  bool executable;     // a program, which must be position-independent; else a loadable module
  bool fortified;      // calls the checked (_chk) forms of the C library's functions
  bool cf_protection;  // compiled with -fcf-protection...
  std::string entry;   // ...which shows at the start of this function of it
};

// The hardening features that readelf and objdump do not find in `built.file`. Control-flow
// protection shows in the code, not in the file's IBT and SHSTK properties: the linker sets those
// only when every object carries them, and the C library's start files here do not.
std::vector<std::string> missing_hardening(const Built& built) {
  const std::string file = quoted(built.file);
  const std::string header = output_of("readelf -hW " + file);
  const std::string dynamic = output_of("readelf -dW " + file);
  const std::string segments = output_of("readelf -lW " + file);
  const std::string symbols = output_of("readelf --dyn-syms -W " + file);
  const auto has = [](const std::string& text, const char* pattern) {
    return std::regex_search(text, std::regex(pattern));
  };
  if (header.empty()) return {"a readable ELF file"};
  std::vector<std::string> missing;
  if (!has(header, R"(Type:\s+DYN\b)")) missing.emplace_back("type DYN");
  if (built.executable && !has(dynamic, R"(\(FLAGS_1\)\s+Flags:.*\bPIE\b)")) {
    missing.emplace_back("FLAGS_1 PIE");
  }
  if (!has(dynamic, R"(\(FLAGS\)\s+.*\bBIND_NOW\b|\(BIND_NOW\))")) missing.emplace_back("BIND_NOW");
  if (!has(dynamic, R"(\(FLAGS_1\)\s+Flags:.*\bNOW\b)")) missing.emplace_back("FLAGS_1 NOW");
  if (!has(segments, R"(\bGNU_RELRO\b)")) missing.emplace_back("GNU_RELRO");
  if (!has(symbols, R"(\b__stack_chk_fail\b)")) missing.emplace_back("__stack_chk_fail");
  if (built.fortified && !has(symbols, R"(\b__\w+_chk@)")) {
    missing.emplace_back("fortified (_chk) calls");
  }
  if (built.cf_protection && !starts_with_endbr64(built.file, built.entry)) {
    missing.emplace_back("endbr64 at " + built.entry);
  }
  return missing;
}

void expect_hardened(const std::vector<Built>& files) {
  for (const Built& built : files) {
    const std::vector<std::string> missing = missing_hardening(built);
    EXPECT_TRUE(missing.empty()) << built.file << " lacks "
                                 << fmt::format("{}", fmt::join(missing, ", "));
  }
}

// This build's program and web-view module carry the hardening that this build compiles with.
// A sanitizer or unoptimised build is not fortified; the next case holds an optimised build to
// that.
TEST(Packaging, TheProgramAndModuleAreHardened) {
  // The module calls none of the functions that have checked forms.
  expect_hardened({
      {VORPELL_PROGRAM_FILE, true, VORPELL_FORTIFY_LEVEL > 0, VORPELL_CF_PROTECTION, "main"},
      {VORPELL_WEB_VIEW_MODULE_FILE, false, false, VORPELL_CF_PROTECTION,
       "vorpell_web_view_module"},
  });
}

// An optimised build without sanitizers (a release) compiles and links with every hardening flag,
// fortified calls included: a small program and module built with the project's hardening
// settings, by this build's compilers, show all of it.
TEST(Packaging, AnOptimisedBuildIsHardenedAndFortified) {
  TempDir dir;
  write_file(
      dir / "src" / "CMakeLists.txt",
      fmt::format(R"(cmake_minimum_required(VERSION 3.25)
project(hardening_probe LANGUAGES C CXX)
include("{}")
add_executable(probe program.cpp)
add_library(probe_module MODULE module.cpp)
set_target_properties(probe_module PROPERTIES PREFIX "")
)",
                  (fs::path(VORPELL_SOURCE_DIR) / "cmake" / "VorpellHardening.cmake").string()));
  // A local buffer (stack protection) filled by a library call of known size (a fortified call).
  write_file(dir / "src" / "program.cpp", R"(#include <cstdio>
int main(int argc, char** argv) {
  char text[32];
  std::snprintf(text, sizeof text, "%d %s", argc, argv[0]);
  return std::puts(text);
}
)");
  write_file(dir / "src" / "module.cpp", R"(#include <cstdio>
extern "C" int probe_entry(const char* name) {
  char text[32];
  std::snprintf(text, sizeof text, "module %s", name);
  return std::puts(text);
}
)");
  ASSERT_EQ(
      run_quietly(fmt::format(
          "{} -S {} -B {} -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_MAKE_PROGRAM={} "
          "-DCMAKE_C_COMPILER={} -DCMAKE_CXX_COMPILER={}",
          VORPELL_CMAKE_COMMAND, quoted(dir / "src"), quoted(dir / "build"),
          quoted(VORPELL_MAKE_PROGRAM), quoted(VORPELL_C_COMPILER), quoted(VORPELL_CXX_COMPILER))),
      0);
  ASSERT_EQ(run_quietly(fmt::format("{} --build {}", VORPELL_CMAKE_COMMAND, quoted(dir / "build"))),
            0);
  expect_hardened({
      {dir / "build" / "probe", true, true, VORPELL_CF_PROTECTION, "main"},
      {dir / "build" / "probe_module.so", false, true, VORPELL_CF_PROTECTION, "probe_entry"},
  });
}

}  // namespace
}  // namespace vorpell::features::updater
