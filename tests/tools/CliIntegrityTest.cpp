// What the tool's bindings vouch for and keep: every changed byte of an
// entry found by verify, extract and extract-all; files restored with their
// modes, times, links and folders; bindings of earlier versions and damaged
// extension areas.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "CliFixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

// Fixture helpers for damaging a binding one byte at a time: BindKinds makes the binding,
// RecordPosition finds a directory record by reading the block's bounds from `info --json`, and
// Flip changes bits of "program" in place.
class CliIntegrityTest : public CliTest {
 protected:
  // Binds a stored, a stored and encrypted, a compressed and a compressed
  // and encrypted entry with the tool's defaults, and a last one to see
  // that the others are left alone.
  void BindKinds() {
    Write("in/stored.txt", TextBytes(3000, 1));
    Write("in/secret.txt", TextBytes(2000, 2));
    Write("in/packed.txt", TextBytes(40000, 3));
    Write("in/sealed.txt", TextBytes(30000, 4));
    Write("in/other.txt", "the other entry");
    // The entries land at indices 0 to 4 in manifest order, and the tests rely on it: other.txt is
    // always index 4. Level 0 gives the stored kinds, "pw" the encrypted ones, and the rest keep
    // the tool's defaults.
    WriteManifest("m.json", json::array({{{"file", "in/stored.txt"}, {"name", "stored.txt"}, {"level", 0}},
                                         {{"file", "in/secret.txt"}, {"name", "secret.txt"}, {"level", 0},
                                          {"password", "pw"}},
                                         {{"file", "in/packed.txt"}, {"name", "packed.txt"}},
                                         {{"file", "in/sealed.txt"}, {"name", "sealed.txt"}, {"password", "pw"}},
                                         {{"file", "in/other.txt"}, {"name", "other.txt"}}}));
    Ok({"bind", "program", "--manifest", "m.json"});
  }
  // Position in the file of the directory record of entry `index`.
  int64_t RecordPosition(int index) {
    const json info = json::parse(Ok({"info", "program", "--json"}).Out);
    const std::string bytes = Read("program");
    const int64_t blockEnd = info["block_start"].get<int64_t>() + info["block_size"].get<int64_t>();
    // The block's last four bytes hold, little-endian, where the directory starts, counted from
    // block_start. For example, block_start 5000 and a stored 300 put the first record at 5300.
    int64_t at = info["block_start"].get<int64_t>() + LoadLE32At(bytes, blockEnd - 4);
    // Each record is 11 fixed bytes followed by its name, whose length is the 16-bit value at
    // record bytes 9 and 10. A record named "stored.txt" (10 bytes) therefore takes 21 bytes, and
    // the next record starts 21 bytes further on.
    for (int i = 0; i < index; ++i) at += 11 + LoadLE16At(bytes, at + 9);
    return at;
  }
  // Each byte goes through uint8_t so a signed char cannot sign-extend. The top byte is widened to
  // int64_t before the shift by 24, so bytes 00 00 00 80 give 2147483648 rather than a negative
  // int.
  static int64_t LoadLE32At(const std::string& b, int64_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<int64_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  }
  static int64_t LoadLE16At(const std::string& b, int64_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
  }
  // Reads, changes and rewrites the whole file. `position` must lie inside it, and bits set in
  // `bits` are inverted.
  void Flip(int64_t position, uint8_t bits) {
    std::string data = Read("program");
    data[static_cast<size_t>(position)] = static_cast<char>(data[static_cast<size_t>(position)] ^ bits);
    Write("program", data);
  }
};

// Damages each of the four kinds of entry at each place in turn. Every command that reaches the
// damaged entry must fail and name it, while other.txt stays intact and restorable.
TEST_F(CliIntegrityTest, AnyChangedByteOfAnEntryFailsEveryCommandNamingIt) {
  BindKinds();
  const std::string sound = Read("program");
  // Taken from the sound binding, so stored_size and names stay those of the undamaged entries
  // throughout.
  const json entries = ListJson()["entries"];
  // Where a byte is changed: in the payload (at a fraction of it), in the
  // entry header, or at an offset in the directory record.
  enum TWhere { wPayload, wHeader, wRecord };
  // At means a fraction of the payload for wPayload and a byte offset into the record for wRecord.
  // For wHeader it is unused.
  struct TPlace {
    const char* What;
    TWhere Where;
    double At;
    uint8_t Bits;
  };
  const TPlace places[] = {
      {"first payload byte", wPayload, 0, 0x01},
      {"middle payload byte", wPayload, 0.5, 0x40},
      {"last payload byte", wPayload, 1.0, 0x80},
      {"entry header flags", wHeader, 0, 0x01},
      {"directory offset", wRecord, 0, 0x04},
      {"directory flags", wRecord, 4, 0x80},
      {"directory identifier", wRecord, 5, 0x01},
      {"directory name", wRecord, 11, 0x20},
  };
  // Payload places are clamped to the last byte. With stored_size 3000, At 0.5 gives offset 1500,
  // and At 1.0 gives 3000, which is cut to 2999.
  const auto position = [&](const TPlace& place, int i) -> int64_t {
    switch (place.Where) {
      case wPayload: {
        const int64_t size = entries[i]["stored_size"].get<int64_t>();
        return PayloadPosition("program", i) + std::min<int64_t>(size - 1, static_cast<int64_t>(size * place.At));
      }
      case wHeader:
        // The byte nine before the payload, which the table calls the entry header's flags.
        return PayloadPosition("program", i) - 9;
      case wRecord:
        // Falls out of the switch to the record case below.
        break;
    }
    // RecordPosition runs `info` itself, so this must be evaluated while the file is still sound.
    return RecordPosition(i) + static_cast<int64_t>(place.At);
  };
  // Only indices 0 to 3 are damaged, so entry 4 (other.txt) serves as the untouched control.
  for (int index = 0; index < 4; ++index) {
    const std::string name = entries[index]["name"];
    for (const TPlace& place : places) {
      SCOPED_TRACE(name + ", " + place.What);
      // Each round starts again from the sound bytes, so exactly one byte differs from a good
      // binding.
      Write("program", sound);
      // The position is computed before Flip reads the file, so `info` still sees the undamaged
      // copy.
      Flip(position(place, index), place.Bits);
      // The name the entry has now, and the message that names it.
      const std::string shown = place.Where == wRecord && place.At == 11
                                    ? std::string(1, static_cast<char>(name[0] ^ 0x20)) + name.substr(1)
                                    : name;
      // Flipping 0x20 in the first name byte switches an ASCII letter's case: "stored.txt" is
      // reported as "Stored.txt". That changed name appears in every message and path checked
      // below.
      const std::string named = "Invalid file entry " + std::to_string(index) + " \"" + shown + "\"";

      const TRun verify = Run({"verify", "program"});
      EXPECT_EQ(verify.Code, 1) << Describe(verify);
      EXPECT_NE(verify.Out.find("FAILED  " + std::to_string(index) + "  " + shown + ": " + named), std::string::npos)
          << verify.Out;
      EXPECT_NE(verify.Out.find("ok      4  other.txt"), std::string::npos) << verify.Out;

      // The password is passed even for unencrypted entries, so any failure comes from the damage
      // rather than from a missing password.
      const TRun extract = Run({"extract", "program", "--index", std::to_string(index), "-o", "one.txt", "--password",
                                "pw"});
      EXPECT_EQ(extract.Code, 1) << Describe(extract);
      EXPECT_NE(extract.Err.find(named), std::string::npos) << extract.Err;
      // A failed extract leaves no partial output file behind.
      EXPECT_FALSE(FileExists(Path("one.txt")));
      // To standard output nothing at all goes out.
      const TRun out = Run({"extract", "program", "--index", std::to_string(index), "--password", "pw"});
      EXPECT_EQ(out.Code, 1) << Describe(out);
      EXPECT_EQ(out.Out, "");

      // Cleared each round so that files from an earlier round cannot satisfy the checks below.
      fs::remove_all(Path("all"));
      const TRun all = Run({"extract-all", "program", "-C", "all", "--password", "pw"});
      EXPECT_EQ(all.Code, 1) << Describe(all);
      EXPECT_NE(all.Err.find("limpet: " + named), std::string::npos) << all.Err;
      EXPECT_FALSE(FileExists(Path("all/" + shown)));
      EXPECT_TRUE(FileExists(Path("all/other.txt"))) << Describe(all);
      // Read only when the file exists; a missing file is already reported by the check above.
      if (FileExists(Path("all/other.txt"))) { EXPECT_EQ(Read("all/other.txt"), "the other entry"); }
    }
  }
}

// A file whose last bytes are not a binding's tail, but whose end holds
// what a binding leaves there, is said to be damaged at its end rather than
// never bound.
TEST_F(CliIntegrityTest, AnEndCutShortOrDamagedIsNamedAsSuch) {
  BindKinds();
  const std::string bound = Read("program");
  // Both messages are prefixes: the check below uses rfind(message, 0) == 0, which holds only when
  // Err starts with the message.
  const std::string unbound = "limpet: \"damaged\" has no bound files (strip(1) removes them";
  const std::string damaged = "limpet: \"damaged\" holds bound data, but the end of the file that leads to them is "
                              "damaged or missing";
  std::string sizeDamaged = bound;
  sizeDamaged[bound.size() - 5] = '\x7F';  // the block's size, beyond the file
  std::string magicDamaged = bound;
  magicDamaged[bound.size() - 1] = 'X';
  // The last occurrence of the marker is taken as the start of the extension area, so earlier
  // bytes that happen to match do not count. The cut at area + 100 lands inside the area.
  const size_t area = bound.rfind("LQEX");
  ASSERT_NE(area, std::string::npos);
  struct TCase {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Each case pairs bytes with the message expected from every command. Cuts or changes that leave
  // the extension area in place read as damage; bytes with no area left read as unbound.
  const TCase cases[] = {
      {"the last byte cut", bound.substr(0, bound.size() - 1), damaged},
      {"the tail cut", bound.substr(0, bound.size() - 8), damaged},
      {"the tail and half the central header cut", bound.substr(0, bound.size() - 15), damaged},
      {"cut in the extension area", bound.substr(0, area + 100), damaged},
      {"the block's size damaged", sizeDamaged, damaged},
      {"the tail's magic damaged", magicDamaged, damaged},
      {"bytes added after binding", bound + "added", damaged},
      // Cut before the extension area: nothing left to recognise.
      {"cut in the payloads", bound.substr(0, bound.size() / 2), unbound},
      {"never bound", original, unbound},
  };
  // Each case overwrites "damaged" and runs list, verify and extract-all against it.
  for (const TCase& c : cases) {
    Write("damaged", c.bytes);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list", "damaged"}, {"verify", "damaged"}, {"extract-all", "damaged", "-C", "out"}}) {
      const TRun run = Run(args);
      EXPECT_EQ(run.Code, 1) << c.what << "\n" << Describe(run);
      EXPECT_EQ(run.Err.rfind(c.message, 0), 0u) << c.what << "\n" << run.Err;
    }
  }
  // In no case did extract-all create its target folder.
  EXPECT_FALSE(fs::exists(Path("out")));
}

TEST_F(CliIntegrityTest, ADamagedExtensionAreaIsReportedAndReadAround) {
  BindKinds();
  const json info = json::parse(Ok({"info", "program", "--json"}).Out);
  // The extension offset is relative to block_start, like the directory offset.
  const int64_t area = info["block_start"].get<int64_t>() + info["extension"]["offset"].get<int64_t>();
  Flip(area + 30, 0x01);  // a byte of the first digest: the checksum fails
  const TRun shown = Ok({"info", "program"});
  EXPECT_NE(shown.Out.find("extension:   DAMAGED (its checksum does not match its bytes)"), std::string::npos)
      << shown.Out;
  EXPECT_EQ(json::parse(Ok({"info", "program", "--json"}).Out)["extension"]["state"], "damaged");
  const std::string warning = "limpet: warning: the extension area of \"program\" is damaged (its checksum does not "
                              "match its bytes)";
  // Every entry still checks out (5 ok, 0 failed), yet verify exits with 1 because the area itself
  // is damaged.
  const TRun verify = Run({"verify", "program", "--password", "pw"});
  EXPECT_EQ(verify.Code, 1);
  EXPECT_NE(verify.Err.find(warning), std::string::npos) << verify.Err;
  EXPECT_NE(verify.Out.find("5 entries: 5 ok, 0 failed (no digests recorded"), std::string::npos) << verify.Out;
  EXPECT_NE(verify.Err.find("limpet: the extension area of \"program\" is damaged\n"), std::string::npos);
  // Restoring goes on as without the area, with a warning.
  const TRun all = Ok({"extract-all", "program", "-C", "all", "--password", "pw"});
  // Unlike verify, extract-all succeeds; the damaged area only adds a warning, and contents are
  // restored from the entries.
  EXPECT_NE(all.Err.find(warning), std::string::npos) << all.Err;
  EXPECT_EQ(Read("all/packed.txt"), Read("in/packed.txt"));
  // Editing warns that what the area recorded is lost, and records anew.
  const TRun add = Ok({"add", "program", "m.json"});
  EXPECT_NE(add.Err.find("the kept entries lose their recorded digests, modes and times, and are digested as they "
                         "are now"),
            std::string::npos)
      << add.Err;
  // Rewriting the binding produced a fresh area, which reads as sound again.
  EXPECT_EQ(json::parse(Ok({"info", "program", "--json"}).Out)["extension"]["state"], "sound");
}

TEST_F(CliIntegrityTest, EditingCarriesDigestsWithoutPasswords) {
  BindKinds();
  const json before = ListJson()["entries"];
  Write("in/new.txt", "new");
  Ok({"add", "program", "in/new.txt", "--level", "0"});
  // Removing index 0 shifts every kept entry down by one, so after[i] must match before[i + 1].
  Ok({"remove", "program", "--name", "stored.txt"});
  const json after = ListJson()["entries"];
  ASSERT_EQ(after.size(), 5u);
  // The kept entries include the two encrypted ones. Their digests and times carry over although
  // neither command was given a password.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(after[i]["sha256"], before[i + 1]["sha256"]) << i;
    EXPECT_EQ(after[i]["modified"], before[i + 1]["modified"]) << i;
  }
  // The recorded digest of the added entry's contents.
  EXPECT_EQ(after[4]["sha256"], "11507a0e2f5e69d5dfa40a62a1bd7b6ee57e6bcd85c67c9b8431b36fff21c437");
  Ok({"verify", "program", "--password", "pw"});
  // --no-extension writes the classic block and says what is dropped.
  const TRun classic = Ok({"remove", "program", "--index", "4", "--no-extension"});
  // The removal drops index 4, the entry just added, and writes the block without an extension
  // area.
  EXPECT_NE(classic.Err.find("--no-extension: the digests, modes, times and kinds that \"program\" records are "
                             "dropped"),
            std::string::npos)
      << classic.Err;
  EXPECT_EQ(json::parse(Ok({"info", "program", "--json"}).Out)["extension"]["state"], "none");
}

TEST_F(CliIntegrityTest, ABindingOfTheFirstVersionWorksWithEveryCommand) {
  // The directory holds a program bound by an earlier version, plus the source files under files/
  // used for comparison.
  const std::string fixture = std::string(LIMPET_TEST_SOURCE_DIR) + "/fixtures/unextended";
  fs::copy(fixture, Path("old"), fs::copy_options::recursive);
  const std::string program = "old/program";
  const json info = json::parse(Ok({"info", program, "--json"}).Out);
  EXPECT_EQ(info["extension"]["state"], "none");
  EXPECT_EQ(info["covered"], false);
  EXPECT_EQ(ListJson(program)["entries"].size(), 5u);
  EXPECT_FALSE(ListJson(program)["entries"][0].contains("sha256"));
  // Without digests, verifying encrypted entries needs their password.
  EXPECT_EQ(Run({"verify", program}).Code, 2);
  // Exit status 2 without a password, 0 with one; damaged entries gave 1 instead.
  Ok({"verify", program, "--password", "KelpForest"});
  EXPECT_EQ(Ok({"extract", program, "--name", "data/table.csv"}).Out, Read("old/files/data/table.csv"));
  Ok({"extract-all", program, "-C", "restored", "--password", "KelpForest"});
  for (const char* name : {"notes.txt", "data/table.csv", "secret.txt", "data/secret.bin", "empty.txt"}) {
    EXPECT_EQ(Read(std::string("restored/") + name), Read(std::string("old/files/") + name)) << name;
  }
  // Editing keeps the entries byte for byte and digests them.
  const std::map<std::string, std::string> records = Records(program);
  // Records is keyed by entry name, so erasing "added.txt" below leaves only the entries that were
  // already there.
  Write("added.txt", "added");
  Ok({"add", program, "added.txt"});
  EXPECT_EQ(json::parse(Ok({"info", program, "--json"}).Out)["covered"], true);
  std::map<std::string, std::string> kept = Records(program);
  kept.erase("added.txt");
  EXPECT_EQ(kept, records);
  // Now verified without a password, which failed before add because the old binding recorded no
  // digests.
  Ok({"verify", program});
  Ok({"remove", program, "--name", "added.txt"});
  Ok({"strip", program});
  // The literal is split after "\x7f" because E is a hex digit and would otherwise join the
  // escape. The trailing bytes are built with an explicit length because they include a NUL.
  EXPECT_EQ(Read(program), "\x7f" "ELF stand-in program bound by an earlier version" + std::string("\0\x01\x02\x03", 4));
}

// The fixture was bound on Linux from a tree with a read-only file (0444,
// 2001-02-03 04:05:06.5 UTC), a link to it and an empty folder (0750,
// 2003-04-05 06:07:08 UTC).
TEST_F(CliIntegrityTest, AttributesOfABindingFromAnotherSystemAreRestored) {
  fs::copy_file(std::string(LIMPET_TEST_SOURCE_DIR) + "/fixtures/attributes/program", Path("fixture"));
  const TRun all = Ok({"extract-all", "fixture", "-C", "out"});
  // Returns milliseconds since the Unix epoch via file_clock::to_sys. For example, 981173106500 is
  // 981173106 s plus the .5 s the fixture recorded.
  const auto seconds = [](const std::string& path) {
    const auto time = fs::last_write_time(path);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::file_clock::to_sys(time).time_since_epoch())
        .count();
  };
#ifdef _WIN32
  // The C runtime's stat, which std::filesystem reads times with here,
  // keeps whole seconds.
  EXPECT_EQ(seconds(Path("out/readonly.txt")) / 1000, 981173106);
#else
  EXPECT_EQ(seconds(Path("out/readonly.txt")), 981173106500);
#endif
  EXPECT_EQ(Read("out/readonly.txt"), "read me, do not change me\n");
  // A 0444 mode restored leaves owner_write clear.
  EXPECT_EQ(fs::status(Path("out/readonly.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(fs::is_directory(Path("out/empty")));
#ifdef _WIN32
  // No links here: the link's target, in a file, and a warning.
  EXPECT_EQ(Read("out/link"), "readonly.txt");
  EXPECT_NE(all.Err.find("entry 1 \"link\" is a symbolic link, restored as a file that holds its target"),
            std::string::npos)
      << all.Err;
#else
  // On POSIX every entry is restored natively, so nothing at all is written to standard error.
  EXPECT_EQ(all.Err, "");
  EXPECT_EQ(fs::read_symlink(Path("out/link")), "readonly.txt");
  EXPECT_EQ(seconds(Path("out/empty")), 1049522828000);
  // umask(umask(0)) reads the mask and puts it back. With a mask of 027, 0750 & ~027 stays 0750;
  // with 077 it becomes 0700.
  EXPECT_EQ(static_cast<unsigned>(fs::status(Path("out/empty")).permissions()), 0750u & ~::umask(::umask(0)));
#endif
}

#ifndef _WIN32
TEST_F(CliIntegrityTest, ATreeIsRestoredAsItWas) {
  Write("tree/bin/run.sh", "#!/bin/sh\necho run\n");
  // 04755 includes set-user-ID, which extraction is expected to drop.
  ASSERT_EQ(::chmod(Path("tree/bin/run.sh").c_str(), 04755), 0);
  Write("tree/docs/old.txt", "old");
  // UTIME_OMIT leaves the access time unchanged; only the modification time is set, down to the
  // nanosecond.
  struct timespec old[2] = {{0, UTIME_OMIT}, {946684800, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("tree/docs/old.txt").c_str(), old, 0), 0);
  Write("tree/private.txt", "mine");
  ASSERT_EQ(::chmod(Path("tree/private.txt").c_str(), 0640), 0);
  // One relative link, resolved inside the restored tree, and one absolute link whose target does
  // not exist.
  ASSERT_EQ(::symlink("../docs/old.txt", Path("tree/bin/old").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere/at/all", Path("tree/dangling").c_str()), 0);
  fs::create_directories(Path("tree/empty/inner"));
  ASSERT_EQ(::chmod(Path("tree/empty/inner").c_str(), 0700), 0);
  struct timespec folderTime[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("tree/empty/inner").c_str(), folderTime, 0), 0);
  Ok({"bind", "program", "-r", "tree"});
  Write("secret", "encrypted bytes");
  // 0666 on the source shows that an encrypted entry is restored as 0600 whatever mode it was
  // added with.
  ASSERT_EQ(::chmod(Path("secret").c_str(), 0666), 0);
  Ok({"add", "program", "secret", "--password", "pw"});

  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto mode = [&](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(Path(path).c_str(), &st), 0) << path;
    // lstat, so a link's own mode and time are read rather than those of its target.
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  const auto mtime = [&](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(Path(path).c_str(), &st), 0) << path;
    return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  };
  Ok({"extract-all", "program", "-C", "out", "--password", "pw"});
  // Modes without set-user-ID, less the umask; encrypted entries private.
  EXPECT_EQ(mode("out/bin/run.sh"), 0755u & ~mask);
  EXPECT_EQ(mode("out/private.txt"), 0640u & ~mask);
  EXPECT_EQ(mode("out/secret"), 0600u & ~mask);
  EXPECT_EQ(mode("out/empty/inner"), 0700u & ~mask);
  EXPECT_EQ(mtime("out/docs/old.txt"), std::make_pair(946684800LL, 123456789L));
  EXPECT_EQ(mtime("out/empty/inner"), std::make_pair(1000000000LL, 5L));
  // A link keeps its own modification time, compared with the source link through lstat.
  EXPECT_EQ(mtime("out/bin/old"), mtime("tree/bin/old"));
  EXPECT_EQ(fs::read_symlink(Path("out/bin/old")), "../docs/old.txt");
  EXPECT_EQ(fs::read_symlink(Path("out/dangling")), "/nowhere/at/all");
  // Reading through the restored relative link reaches out/docs/old.txt, not the source tree.
  EXPECT_EQ(Read("out/bin/old"), "old");

  // With -p the recorded modes as they are (set-user-ID still dropped),
  // also under a strict umask.
  ::umask(077);
  // -p applies the recorded modes despite the strict umask; the plain extract below does not use
  // -p.
  Ok({"extract-all", "program", "-C", "exact", "-p", "--password", "pw"});
  Ok({"extract", "program", "--name", "private.txt", "-o", "one.txt"});
  ::umask(mask);
  EXPECT_EQ(mode("exact/bin/run.sh"), 0755u);
  EXPECT_EQ(mode("exact/private.txt"), 0640u);
  EXPECT_EQ(mode("exact/secret"), 0600u);
  // extract -o gives a file its entry's mode and time too.
  EXPECT_EQ(mode("one.txt"), 0640u & ~077u);
  // Under umask 077, extract -o without -p gives 0640 & ~077 = 0600, together with the entry's
  // recorded time.
  EXPECT_EQ(mtime("one.txt"), mtime("tree/private.txt"));
  // A link or a folder is not a file to write.
  const TRun link = Run({"extract", "program", "--name", "dangling", "-o", "x"});
  EXPECT_EQ(link.Code, 1);
  EXPECT_NE(link.Err.find("entry 2 \"dangling\" is a symbolic link: extract-all restores it as a link, and -o - "
                          "gives its target"),
            std::string::npos)
      << link.Err;
  // With -o - the link's target text goes to standard output instead.
  EXPECT_EQ(Ok({"extract", "program", "--name", "dangling", "-o", "-"}).Out, "/nowhere/at/all");
}

// Builds, through the library rather than the command line, a binding in which a path passes
// through a link entry, checked in both orders of link and file.
TEST_F(CliIntegrityTest, NothingIsWrittenThroughALinkTheBindingMakes) {
  Write("target/placeholder", "");
  fs::create_symlink(Path("target"), Path("a"));
  Write("x", "through the link?");
  // A link "a", then a file below it; a file below "b", then a link "b".
  TLimpet binder;
  // exe is the file the fixture names "program". SetWriteExtension records the entry kinds, so the
  // two link entries are bound as links.
  binder.SetFileName(exe);
  binder.SetWriteExtension(true);
  const auto add = [&](const std::string& source, const std::string& name, TEntryKind kind) {
    auto entry = std::make_unique<TFileEntry>();
    entry->SetFileName(source);
    entry->SetName(name);
    entry->SetKind(kind);
    binder.FileList().Add(std::move(entry));
  };
  add(Path("a"), "a", ekSymbolicLink);
  add(Path("x"), "a/x", ekFile);
  add(Path("x"), "b/x", ekFile);
  add(Path("a"), "b", ekSymbolicLink);
  binder.Update();
  // The same refusals must occur with one job and with four, so parallel restoring cannot let a
  // write slip through a link.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(Path("out"));
    const TRun run = Run({"extract-all", "program", "-C", "out", "-j", jobs});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("limpet: entry 1 \"a/x\" refused: it lies below entry 0, a symbolic link, which is not "
                           "written through; nothing was written for it"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("limpet: entry 3 \"b\" refused: entry 2 lies below its path, which a link would take"),
              std::string::npos)
        << run.Err;
    // out/a points at the test's target folder, so a write through it would have created target/x.
    EXPECT_FALSE(FileExists(Path("target/x")));
    EXPECT_TRUE(fs::is_symlink(Path("out/a")));
    // The file below b is restored, and b is refused because a link there would cover it.
    EXPECT_EQ(Read("out/b/x"), "through the link?");
  }
}
#endif

}  // namespace
}  // namespace limpet::test
