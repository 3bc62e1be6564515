/*
 * Runs whole update checks against an in-memory server and a real folder tree, then compares the
 * dialogs, the printed lines, the requests and the files on disk. The fixture signs a real
 * release, serves its manifest and archive by address, and builds an app whose callbacks write
 * into the fixture's own lists. A test changes the served responses or the app, runs the check and
 * reads those lists. Because the lists and the prefix live as long as the fixture, a test that
 * loops over cases has to clear what the previous case left, or rely on nothing having been added.
 */
#include "features/updater/update_flow.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/updater/install_journal.hpp"
#include "features/updater/manifest.hpp"
#include "testing/files.hpp"
#include "testing/signed_release.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The app lists this endpoint before the second one. The fixture serves a manifest only here, so
// the second endpoint is unreachable until a test gives it a response.
constexpr const char* kFirstEndpoint = "https://vorpell.app/releases/update.json";
constexpr const char* kSecondEndpoint =
    "https://code.example/owner/Vorpell/releases/download/updater/update.json";
// The release file of 1.3.0 for this machine, as the release script names it, and its address.
const std::string kArtifactName = fmt::format("vorpell-1.3.0-{}.tar.gz", *current_platform_key());
const std::string kReleases = "https://code.example/owner/Vorpell/releases/download/v1.3.0/";
// Constants in one source file are initialised in the order they are written, so this one must
// stay below the two strings it joins.
const std::string kArtifactUrl = kReleases + kArtifactName;
// The same release built for the other architecture of this system.
const std::string kOtherArchName =
    fmt::format("vorpell-1.3.0-{}.tar.gz",
                current_platform_key()->ends_with("x86_64") ? "linux-aarch64" : "linux-x86_64");

// The tests fill this by position, as in {false, 503, "busy", true}. A new member belongs at the
// end with a default, or those lists would set the wrong members.
struct FakeResponse {
  bool unreachable = false;
  int status = 200;
  std::string body;
  bool announce_length = true;
  std::optional<std::uint64_t> declared_length;  // announced instead of the body's own size
};

// Serves fixed responses by address and hands bodies to the chunk callback in 1000-byte pieces,
// the way a streaming client does, within the body limit as the program's fetcher keeps it.
class FakeServer {
 public:
  // The key is the complete address, query and percent-encoding included, so two spellings of one
  // file need two entries.
  std::map<std::string, FakeResponse> responses;
  std::vector<std::pair<std::string, HttpHeaders>> requests;

  FetchFn fetch() {
    // The function keeps a pointer to this server and looks responses up when it is called. A test
    // may therefore change them after the app is built, but the server must outlive the app.
    return [this](const std::string& url, const HttpHeaders& headers, const BodyLimit& limit,
                  const OnChunk& on_chunk) -> Result<HttpResponse> {
      // Recorded before the lookup, so requests that fail are counted as well.
      requests.emplace_back(url, headers);
      const auto it = responses.find(url);
      if (it == responses.end() || it->second.unreachable) {
        return Error("error sending request for url (" + url + ")");
      }
      const FakeResponse& served = it->second;
      HttpResponse response;
      response.status = served.status;
      if (served.announce_length) {
        // A declared length replaces the body's size only in the announcement; the body served
        // below stays as it is.
        response.content_length = served.declared_length.value_or(served.body.size());
      }
      // An announced length over the limit ends a successful response before any chunk is handed
      // out. Other statuses skip this check, so that the caller gets to see the status.
      if (response.status >= 200 && response.status <= 299 && response.content_length &&
          *response.content_length > limit.max_bytes) {
        return Error(limit.too_large);
      }
      // A body of 2500 bytes comes as pieces of 1000, 1000 and 500. An empty body gives no piece,
      // so the callback is not called for it.
      for (std::size_t at = 0; at < served.body.size(); at += 1000) {
        const std::string_view piece = std::string_view(served.body).substr(at, 1000);
        if (on_chunk) VORPELL_TRY(on_chunk(response, piece));
        // The body never grows past the limit, so the subtraction cannot wrap below zero. With a
        // limit of 1500, the first 1000 bytes fit; the second 1000 exceed the 500 left and end the
        // fetch.
        if (piece.size() > limit.max_bytes - response.body.size()) return Error(limit.too_large);
        response.body.append(piece);
      }
      return response;
    };
  }
};

struct Shown {
  std::string title;
  std::string text;
};

class UpdateFlow : public ::testing::Test {
 public:
  void SetUp() override {
    // The release on offer (its icon is noise, so the download comes in several chunks) and the
    // running installation that it replaces.
    const SignedRelease release = make_signed_release(dir_.path(), "1.3.0", 2500, 7, kArtifactName);
    // The helper returns a release rather than a status, so a failure recorded while making it is
    // looked for here. Without this stop, each test would go on with unusable fixtures.
    ASSERT_FALSE(HasFailure()) << "the signed release could not be made";
    key_ = release.key;
    archive_ = release.archive;
    artifact_ = release.artifact;
    signature_ = release.signature;
    // Comes last because the manifest and the response that it sets up are made from the signature
    // and the archive bytes stored just above.
    reset();
  }

  // Back to the running installation, one release on offer at the first endpoint and nothing
  // seen yet.
  void reset() {
    // Only the program is put back. Other files that an earlier case installed under the prefix
    // stay there.
    write_file(root() / "bin" / "vorpell", "program 1.2.0");
    // Assigning a new server in place drops the responses and recorded requests but keeps the
    // object's address, which the fetch functions hold. The responses below must follow it, or
    // they would be lost.
    server_ = FakeServer();
    serve_manifest(kFirstEndpoint, "1.3.0");
    server_.responses[kArtifactUrl] = FakeResponse{false, 200, artifact_, true};
    questions_.clear();
    messages_.clear();
    lines_.clear();
  }

  fs::path root() const { return dir_ / "prefix"; }

  // Base64 of a signature of the release archive by the trusted key with this trusted comment.
  std::string signature_with(const std::string& comment) {
    // Each call overwrites the same signature file, which is harmless because its content is read
    // back at once. The archive does not change, so cases that use this differ only in what the
    // signed comment says.
    sign_file(key_, archive_, dir_ / "resigned.minisig", false, comment);
    return base64(read_file(dir_ / "resigned.minisig"));
  }

  // An empty signature stands for the fixture's good one, so this helper cannot serve a manifest
  // whose signature is empty.
  void serve_manifest(const std::string& endpoint, const std::string& version,
                      const std::string& signature = "", const std::string& url = kArtifactUrl) {
    // In the raw string, \n stays a backslash and an n, which JSON reads as a line break, and
    // doubled braces come out of the formatting as single ones. The values go in unescaped, so
    // none may hold a quote or a backslash.
    nlohmann_like_manifest_ = fmt::format(
        R"({{"version":"{}","notes":"# {}\n\n- Quieter clicks\n- Faster start\nThanks!",)"
        R"("pub_date":"2025-01-01T00:00:00Z","platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
        version, version, *current_platform_key(), url, signature.empty() ? signature_ : signature);
    server_.responses[endpoint] = FakeResponse{false, 200, nlohmann_like_manifest_, true};
  }

  // The running version is fixed at 1.2.0, whatever the program file under the prefix says. The
  // callbacks point back into the fixture, so the app must not be used after the test ends.
  UpdateApp app(bool answer) {
    UpdateApp app;
    app.settings.endpoints = {kFirstEndpoint, kSecondEndpoint};
    app.settings.pubkey = key_.pubkey_setting();
    app.package_name = "vorpell";
    app.package_version = "1.2.0";
    app.fetch = server_.fetch();
    app.ask_yes_no = [this, answer](const std::string& title, const std::string& text) {
      questions_.push_back({title, text});
      return answer;
    };
    app.message = [this](const std::string& title, const std::string& text) {
      messages_.push_back({title, text});
    };
    app.install_root = root();
    // The line arrives as a view, so the list stores a string of its own that stays valid after
    // the call.
    app.print_line = [this](std::string_view line) { lines_.emplace_back(line); };
    return app;
  }

  // Repeats the server's split into 1000-byte pieces, so the two sizes must change together. A
  // total of 2500 gives lines for 1000, 1000 and 500 bytes, each naming 2500 as the total; a total
  // of 2000 gives two lines and no empty third.
  std::vector<std::string> progress_lines(std::size_t total) const {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < total; at += 1000) {
      lines.push_back(fmt::format("updater download progress: {} bytes chunk, {} bytes total",
                                  std::min<std::size_t>(1000, total - at), total));
    }
    return lines;
  }

  TempDir dir_;
  KeyPair key_;
  fs::path archive_;
  std::string artifact_;
  std::string signature_;
  std::string nlohmann_like_manifest_;
  FakeServer server_;
  std::vector<Shown> questions_;
  std::vector<Shown> messages_;
  std::vector<std::string> lines_;
};

// The three offers are the same version, an older one, and a pre-release, which semantic
// versioning orders before its release. Nothing is cleared between them, so a dialog or line from
// one offer would also fail the later ones.
TEST_F(UpdateFlow, NothingNewerMeansNoDialogAndNoLine) {
  for (const char* offered : {"1.2.0", "1.1.9", "1.2.0-rc.1"}) {
    serve_manifest(kFirstEndpoint, offered);
    run_update_check(app(true));
    EXPECT_THAT(questions_, IsEmpty()) << offered;
    EXPECT_THAT(lines_, IsEmpty()) << offered;
  }
  EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.2.0");
}

TEST_F(UpdateFlow, AnsweringNoEndsAfterTheAnswerLine) {
  run_update_check(app(false));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].title, "Vorpell Update");
  EXPECT_EQ(questions_[0].text,
            "Vorpell 1.3.0 is now available. You have 1.2.0.\n\nWould you like to install it now?"
            "\n\nWhat's new:\n• Quieter clicks\n• Faster start\n\n"
            "See all changes at https://vorpell.app/updates");
  EXPECT_THAT(lines_, ElementsAre("updater install prompt result: No"));
  // The single request is the one for the manifest.
  EXPECT_EQ(server_.requests.size(), 1u) << "nothing is downloaded";
  EXPECT_THAT(messages_, IsEmpty());
}

TEST_F(UpdateFlow, AnsweringYesDownloadsVerifiesAndInstalls) {
  run_update_check(app(true));

  // The order matters as much as the text: the answer, then one line for each piece, then the end
  // of the download. The whole list is compared, so an extra line fails too.
  std::vector<std::string> expected = {"updater install prompt result: Yes"};
  for (const std::string& line : progress_lines(artifact_.size())) expected.push_back(line);
  expected.push_back("updater download finished");
  EXPECT_EQ(lines_, expected);
  ASSERT_GT(artifact_.size(), 1000u) << "the download should come in several chunks";

  // The first request fetched the manifest and the second the archive, which is asked for as plain
  // bytes.
  ASSERT_EQ(server_.requests.size(), 2u);
  EXPECT_EQ(server_.requests[1].first, kArtifactUrl);
  EXPECT_THAT(server_.requests[1].second, ElementsAre(std::pair<std::string, std::string>(
                                              "Accept", "application/octet-stream")));

  EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.3.0");
  EXPECT_EQ(read_file(root() / "share" / "applications" / "vorpell.desktop"), "entry 1.3.0");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].title, "Vorpell Update Installed");
  EXPECT_EQ(messages_[0].text,
            "Vorpell 1.3.0 has been installed.\n\nQuit Vorpell and open it again to finish "
            "updating.");
}

// The file an address asks for is its last path segment as the server reads it: a query does not
// change it, nor does percent-encoding.
TEST_F(UpdateFlow, TheAddressNamesItsFileAsTheServerReadsIt) {
  // Only the first hyphen is encoded, giving "vorpell%2D1.3.0-" and so on. Decoded, it is the same
  // file name, although the text of the address differs.
  std::string encoded = kArtifactName;
  encoded.replace(encoded.find('-'), 1, "%2D");
  for (const std::string& url : {kArtifactUrl + "?download=1", kReleases + encoded}) {
    SCOPED_TRACE(url);
    // The first address leaves 1.3.0 installed. Without going back to 1.2.0, the second could pass
    // without installing anything.
    reset();
    // The server compares addresses as text, so the changed address needs the archive registered
    // under it too.
    server_.responses[url] = server_.responses[kArtifactUrl];
    serve_manifest(kFirstEndpoint, "1.3.0", "", url);
    run_update_check(app(true));
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(), "updater download finished");
    EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.3.0");
  }
}

TEST_F(UpdateFlow, ADownloadWithoutLengthPrintsNoProgress) {
  // Without an announced length there is no total to print, so the progress lines drop out while
  // the download and the install go on as usual.
  server_.responses[kArtifactUrl].announce_length = false;
  run_update_check(app(true));
  EXPECT_THAT(lines_,
              ElementsAre("updater install prompt result: Yes", "updater download finished"));
  EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.3.0");
  EXPECT_EQ(messages_.size(), 1u);
}

// The second endpoint offers 1.4.0, not 1.3.0, so the version in the question tells which manifest
// was used. Answering no keeps the archive, which is still 1.3.0, out of the test.
TEST_F(UpdateFlow, TheSecondEndpointServesWhenTheFirstFails) {
  struct Case {
    const char* name;
    FakeResponse first;
  };
  const Case cases[] = {
      {"first unreachable", FakeResponse{true, 0, "", true}},
      {"first answers 503", FakeResponse{false, 503, "busy", true}},
      {"first serves no JSON", FakeResponse{false, 200, "<html>", true}},
  };
  for (const Case& c : cases) {
    questions_.clear();
    serve_manifest(kSecondEndpoint, "1.4.0");
    server_.responses[kFirstEndpoint] = c.first;
    run_update_check(app(false));
    ASSERT_EQ(questions_.size(), 1u) << c.name;
    EXPECT_THAT(questions_[0].text, ::testing::StartsWith("Vorpell 1.4.0 is now available."))
        << c.name;
  }
}

// Every failure is one line and nothing else: no dialog after it, nothing installed.
TEST_F(UpdateFlow, FailuresPrintOneLineAndInstallNothing) {
  struct Case {
    const char* name;
    // Runs after the app is built and before the check, and may change the fixture's responses as
    // well as the app's own settings.
    std::function<void(UpdateFlow&, UpdateApp&)> arrange;
    std::string line;
  };
  const Case cases[] = {
      {"artifact answers 404",
       [](UpdateFlow& t, UpdateApp&) { t.server_.responses[kArtifactUrl].status = 404; },
       "updater failed: Download request failed with status: 404 Not Found"},
      {"artifact signed by another key",
       [](UpdateFlow& t, UpdateApp&) {
         // The other key signs the very same archive, so the data is intact and only the key is
         // wrong.
         const KeyPair other = make_key_pair(t.dir_.path(), "other");
         sign_file(other, t.archive_, t.dir_ / "other.minisig");
         t.serve_manifest(kFirstEndpoint, "1.3.0", base64(read_file(t.dir_ / "other.minisig")));
       },
       "updater failed: the update's signature does not verify: the signature was made by a "
       "different key than the trusted public key"},
      {"artifact changed after signing",
       [](UpdateFlow& t, UpdateApp&) { t.server_.responses[kArtifactUrl].body.back() ^= 1; },
       "updater failed: the update's signature does not verify: the signature does not match "
       "the data"},
      // Each endpoint's own failure is named, the first one's as much as the last one's.
      {"both endpoints fail",
       [](UpdateFlow& t, UpdateApp&) {
         // Clearing everything leaves the second endpoint without a response, which the server
         // reports as unreachable. The two endpoints thus fail in different ways, and the expected
         // line must name both in order.
         t.server_.responses.clear();
         t.server_.responses[kFirstEndpoint] = FakeResponse{false, 503, "busy", true, {}};
       },
       fmt::format("updater failed: could not fetch a valid update manifest from any endpoint: "
                   "endpoint {0} failed: manifest request failed with status: 503 Service "
                   "Unavailable; endpoint {1} failed: error sending request for url ({1})",
                   kFirstEndpoint, kSecondEndpoint)},
      {"artifact announces more than the cap",
       [](UpdateFlow& t, UpdateApp&) {
         // Only the announcement is too large. The server refuses it before handing out a piece,
         // so no body of that size has to be made.
         t.server_.responses[kArtifactUrl].declared_length = MAX_UPDATE_BYTES + 1;
       },
       "updater failed: update is larger than 256 MiB"},
      {"unreadable public key", [](UpdateFlow&, UpdateApp& app) { app.settings.pubkey = "x"; },
       "updater failed: invalid updater public key: the public key is not valid base64"},
      // The manifest is not signed; the version it names must be the one the signature names.
      {"signed 1.3.0 offered as 9.9.9",
       [](UpdateFlow& t, UpdateApp&) {
         // The address names a 9.9.9 file, so the check on the file name has nothing to object to
         // and the signed version decides. The signed file name is still that of 1.3.0, so the
         // expected line also shows that the version is compared before the file.
         const std::string renamed =
             kReleases + fmt::format("vorpell-9.9.9-{}.tar.gz", *current_platform_key());
         t.server_.responses[renamed] = t.server_.responses[kArtifactUrl];
         t.serve_manifest(kFirstEndpoint, "9.9.9", "", renamed);
       },
       "updater failed: the update is signed as version 1.3.0, not the offered 9.9.9"},
      {"older signed release offered as newer",
       [](UpdateFlow& t, UpdateApp&) {
         // The address and the signed file name are both right, which leaves the signed version
         // 1.1.0 as the only mismatch.
         t.serve_manifest(kFirstEndpoint, "1.3.0",
                          t.signature_with(release_comment(kArtifactName, "1.1.0")));
       },
       "updater failed: the update is signed as version 1.1.0, not the offered 1.3.0"},
      {"signed comment without a version",
       [](UpdateFlow& t, UpdateApp&) {
         t.serve_manifest(kFirstEndpoint, "1.3.0", t.signature_with("vorpell test release"));
       },
       "updater failed: the update's signed comment names no version"},
      {"signed comment with an empty version",
       [](UpdateFlow& t, UpdateApp&) {
         // The field is there but has no value, and it must be reported just like a missing one.
         t.serve_manifest(kFirstEndpoint, "1.3.0",
                          t.signature_with("timestamp:1\tfile:" + kArtifactName + "\tversion:"));
       },
       "updater failed: the update's signed comment names no version"},
      // The manifest is not signed either about which platform a file is for: only the address
      // that names this build's file, and a signature that names it too, are installed.
      {"other architecture's release in this platform's slot",
       [](UpdateFlow& t, UpdateApp&) {
         // Address and signature agree with each other here, so comparing only those two would
         // find nothing wrong. The name has to be compared with the one expected for this build's
         // platform.
         t.server_.responses[kReleases + kOtherArchName] = t.server_.responses[kArtifactUrl];
         t.serve_manifest(kFirstEndpoint, "1.3.0",
                          t.signature_with(release_comment(kOtherArchName, "1.3.0")),
                          kReleases + kOtherArchName);
       },
       fmt::format("updater failed: the update's download address names the file \"{}\", not {}",
                   kOtherArchName, kArtifactName)},
      {"other architecture's release under this platform's name",
       [](UpdateFlow& t, UpdateApp&) {
         // The reverse of the case above: the address is the right one, and only the signed
         // comment shows that the file is for the other architecture.
         t.serve_manifest(kFirstEndpoint, "1.3.0",
                          t.signature_with(release_comment(kOtherArchName, "1.3.0")));
       },
       fmt::format("updater failed: the update is signed as file {}, not {}", kOtherArchName,
                   kArtifactName)},
      {"address names another file",
       [](UpdateFlow& t, UpdateApp&) {
         t.server_.responses[kReleases + "latest.tar.gz"] = t.server_.responses[kArtifactUrl];
         t.serve_manifest(kFirstEndpoint, "1.3.0", "", kReleases + "latest.tar.gz");
       },
       fmt::format(
           "updater failed: the update's download address names the file \"latest.tar.gz\", "
           "not {}",
           kArtifactName)},
      {"address names a folder",
       [](UpdateFlow& t, UpdateApp&) {
         // After the final slash the last path segment is empty, hence the empty quotes in the
         // expected line.
         t.server_.responses[kArtifactUrl + "/"] = t.server_.responses[kArtifactUrl];
         t.serve_manifest(kFirstEndpoint, "1.3.0", "", kArtifactUrl + "/");
       },
       fmt::format("updater failed: the update's download address names the file \"\", not {}",
                   kArtifactName)},
      {"version signed twice",
       [](UpdateFlow& t, UpdateApp&) {
         // The first value is the correct one. A reader that stopped at the first match would
         // accept this comment, so the repeat itself has to be the error.
         t.serve_manifest(kFirstEndpoint, "1.3.0",
                          t.signature_with("timestamp:1\tfile:" + kArtifactName +
                                           "\tversion:1.3.0\tversion:1.1.0"));
       },
       "updater failed: the update's signed comment names version twice"},
      {"file signed twice",
       [](UpdateFlow& t, UpdateApp&) {
         // Again the right name comes first and the conflicting one second, so neither may simply
         // win.
         t.serve_manifest(kFirstEndpoint, "1.3.0",
                          t.signature_with("timestamp:1\tfile:" + kArtifactName +
                                           "\tfile:" + kOtherArchName + "\tversion:1.3.0"));
       },
       "updater failed: the update's signed comment names file twice"},
      {"signed comment without a file",
       [](UpdateFlow& t, UpdateApp&) {
         t.serve_manifest(kFirstEndpoint, "1.3.0", t.signature_with("timestamp:1\tversion:1.3.0"));
       },
       "updater failed: the update's signed comment names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order counts: the reset restores the good release, the app is built on top of it, and
    // only then does the case break one thing.
    reset();
    UpdateApp application = app(true);
    c.arrange(*this, application);
    run_update_check(application);
    // Reading the last element of an empty list is undefined, so the case must stop here if
    // nothing was printed.
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(), c.line);
    // Answer and progress lines may come before the failure, so the failure is checked as the last
    // line and as the only one of its kind.
    EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                            [](const std::string& l) { return l.starts_with("updater failed"); }),
              1);
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.2.0");
  }
}

// The manifest check already skips versions that are not newer; the signed version is held to
// the same rule when an update reaches the download by itself.
TEST_F(UpdateFlow, ASignedVersionNotNewerThanTheRunningOneIsRefused) {
  // Building the updater directly leaves out the manifest check, which would have skipped these
  // versions before any download.
  auto updater =
      Updater::build(app(true).settings, "vorpell", "1.2.0", server_.fetch(), {root(), "passive"});
  ASSERT_TRUE(updater.ok()) << updater.error().chain();
  for (const char* version : {"1.2.0", "1.1.0"}) {
    // The file name, the address and the signed comment all carry the same old version. They agree
    // with each other, so only the comparison with the running 1.2.0 can refuse the update. Both
    // an equal and an older version are tried.
    const std::string name = fmt::format("vorpell-{}-{}.tar.gz", version, *current_platform_key());
    server_.responses[kReleases + name] = server_.responses[kArtifactUrl];
    Update update;
    update.version = version;
    update.download_url = kReleases + name;
    update.signature = signature_with(release_comment(name, version));
    const Status installed = updater->download_and_install(update, nullptr, nullptr);
    ASSERT_FALSE(installed.ok()) << version;
    EXPECT_EQ(
        installed.error().chain(),
        fmt::format("the update's signed version {} is not newer than the running 1.2.0", version));
    EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.2.0");
  }
}

// Releases are made for two processors. A build for any other must not take one of theirs for
// its own: it asks no endpoint, offers nothing and says which processor it was built for.
TEST_F(UpdateFlow, ABuildForAProcessorWithoutReleasesIsOfferedNothing) {
  EXPECT_EQ(platform_key("x86_64"), "linux-x86_64");
  EXPECT_EQ(platform_key("aarch64"), "linux-aarch64");
  for (const char* architecture : {"riscv64", "i686", "ppc64le", "unknown"}) {
    EXPECT_EQ(platform_key(architecture), std::nullopt) << architecture;
    // The third field replaces the processor that the updater takes itself to be built for.
    // Building it still succeeds; the refusal comes from the check.
    InstallTarget target{root(), "passive", architecture};
    auto updater =
        Updater::build(app(true).settings, "vorpell", "1.2.0", server_.fetch(), std::move(target));
    ASSERT_TRUE(updater.ok()) << updater.error().chain();
    const auto checked = updater->check();
    ASSERT_FALSE(checked.ok()) << architecture;
    EXPECT_EQ(checked.error().chain(),
              fmt::format("no release is made for this program's processor architecture {}",
                          architecture));
    EXPECT_THAT(server_.requests, IsEmpty()) << architecture;
  }
}

// An install that a crash cut short is undone when the program next starts, before it asks
// anything: here every rename after the first file's fails, the undo's own renames included.
TEST_F(UpdateFlow, AnInterruptedInstallIsUndoneAtTheNextStart) {
  // The fixture makes only the program, so the old desktop entry is added here. With both files
  // present, the undo has an old version of each to account for.
  write_file(root() / "share" / "applications" / "vorpell.desktop", "entry 1.2.0");
  NewTree tree;
  tree.files = {{"bin/vorpell", "program 1.3.0", true},
                {"share/applications/vorpell.desktop", "entry 1.3.0", false}};
  int renames = 0;
  const Status cut_short = install_new_tree(root(), tree, [&](auto& from, auto& to) {
    // The counter goes up before the comparison, so calls one and two rename for real, while the
    // third and later ones report an error and touch nothing.
    if (++renames > 2) return std::make_error_code(std::errc::io_error);
    std::error_code error;
    fs::rename(from, to, error);
    return error;
  });
  ASSERT_FALSE(cut_short.ok());
  // Confirms that the new program really is in place. If the failed install had already cleaned up
  // after itself, the checks below would prove nothing about the next start.
  ASSERT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.3.0") << "a half-done install";

  // The failing rename was handed only to the install above, so the undo can work now. Answering
  // no makes sure that the files found afterwards come from the undo and not from a new install.
  run_update_check(app(false));
  EXPECT_THAT(lines_, ElementsAre("updater install prompt result: No"));
  EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.2.0");
  EXPECT_EQ(read_file(root() / "share" / "applications" / "vorpell.desktop"), "entry 1.2.0");
  // Listing the whole prefix shows that no journal, backup or half-written file is left behind.
  // The names are sorted because directory iteration has no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    names.push_back(fs::relative(entry.path(), root()).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("bin", "bin/vorpell", "share", "share/applications",
                                 "share/applications/vorpell.desktop"));
}

// A journal that names a path outside the prefix (damaged, or planted) is not acted on at start:
// the one failure line says so, the journal stays, and what it names is left as it is.
TEST_F(UpdateFlow, AnUnsafeJournalIsReportedAtStartAndLeftAlone) {
  // This folder lies beside the prefix in the same temporary folder, so "../outside/other.txt" in
  // the journal leads to a file that really exists and could be changed.
  write_file(dir_ / "outside" / "other.txt", "other");
  write_file(dir_ / "outside" / ".other.txt.vorpell-update-old", "planted backup");
  // The NUL that ends the entry is added as a single character. Written inside the literal, it
  // would end the string there and be lost.
  const std::string journal =
      std::string("vorpell install journal 1\nr../outside/other.txt") + '\0';
  write_file(root() / ".vorpell-update.journal", journal);

  // The answer would be yes and 1.3.0 is on offer, yet no question may appear: the journal is
  // dealt with first, and its failure ends the check.
  run_update_check(app(true));
  EXPECT_THAT(lines_, ElementsAre(fmt::format(
                          "updater failed: an interrupted update cannot be finished: the update "
                          "journal {} names an unsafe path \"../outside/other.txt\"",
                          (root() / ".vorpell-update.journal").string())));
  EXPECT_THAT(questions_, IsEmpty());
  EXPECT_EQ(read_file(dir_ / "outside" / "other.txt"), "other");
  EXPECT_EQ(read_file(dir_ / "outside" / ".other.txt.vorpell-update-old"), "planted backup");
  EXPECT_EQ(read_file(root() / ".vorpell-update.journal"), journal);
  EXPECT_EQ(read_file(root() / "bin" / "vorpell"), "program 1.2.0");
}

TEST_F(UpdateFlow, SpawnHandsTheCheckToTheRunTime) {
  std::vector<std::function<void()>> spawned;
  // The app passed here is a temporary that is gone when this statement ends, while the task runs
  // only later. The task must therefore carry an app of its own.
  spawn_update_check([&](std::function<void()> task) { spawned.push_back(std::move(task)); },
                     app(false));
  EXPECT_THAT(questions_, IsEmpty()) << "the check runs on the run time, not in the caller";
  ASSERT_EQ(spawned.size(), 1u);
  spawned[0]();
  EXPECT_EQ(questions_.size(), 1u);
}

}  // namespace
}  // namespace vorpell::features::updater
