/*
 * Builds a minimal PE program by writing little-endian header fields into a zero-filled 1024-byte
 * buffer, and can append a certificate table that the security directory points at. TTestSigner
 * keeps its key and certificate as files in FFolder, and Sign makes them on first use through
 * MakeCertificate. Verify only reads the certificate file, so verifying before any successful Sign
 * has no authority to check against.
 */
#include "PeSupport.h"

#include <cstdio>
#include <utility>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace limpet::test {

std::string TinyPeImage(bool plus) {
  std::string b(1024, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  StoreLE32At(b, 0x3C, kTinyPeOffset);
  b.replace(kTinyPeOffset, 4, std::string("PE\0\0", 4));
  // File header: machine, one section, optional header size, executable.
  const size_t file = kTinyPeOffset + 4;
  StoreLE16At(b, file, plus ? 0x8664 : 0x14C);
  StoreLE16At(b, file + 2, 1);
  const uint16_t optionalSize = plus ? 240 : 224;
  StoreLE16At(b, file + 16, optionalSize);
  StoreLE16At(b, file + 18, plus ? 0x22 : 0x102);
  // Optional header.
  const size_t o = kTinyOptionalHeader;
  StoreLE16At(b, o, plus ? 0x20B : 0x10B);
  b[o + 2] = 14;
  StoreLE32At(b, o + 4, 0x200);    // size of code
  StoreLE32At(b, o + 16, 0x1000);  // entry point
  StoreLE32At(b, o + 20, 0x1000);  // base of code
  // Both layouts reach section alignment at o + 32: PE32+ fills o + 24 to o + 31 with one 64-bit
  // value, and PE32 fills them with base of data and one 32-bit value.
  size_t p;
  if (plus) {
    StoreLE64At(b, o + 24, 0x140000000);
    p = o + 32;
  } else {
    StoreLE32At(b, o + 24, 0x2000);  // base of data
    StoreLE32At(b, o + 28, 0x400000);
    p = o + 32;
  }
  StoreLE32At(b, p, 0x1000);  // section alignment
  StoreLE32At(b, p + 4, 0x200);  // file alignment
  StoreLE16At(b, p + 8, 6);             // operating system version
  StoreLE16At(b, p + 16, 6);            // subsystem version
  StoreLE32At(b, o + 56, 0x2000);  // size of image
  StoreLE32At(b, o + 60, 0x200);   // size of headers
  StoreLE16At(b, o + 68, 3);             // console subsystem
  StoreLE16At(b, o + 70, plus ? 0x8160 : 0x8140);
  // The four sizes from o + 72 are 64-bit in PE32+ and 32-bit in PE32. So the count of data
  // directories lands at o + 108 or o + 92, and the directories begin 4 bytes later, at o + 112 or
  // o + 96.
  if (plus) {
    StoreLE64At(b, o + 72, 0x100000);
    StoreLE64At(b, o + 80, 0x1000);
    StoreLE64At(b, o + 88, 0x100000);
    StoreLE64At(b, o + 96, 0x1000);
    StoreLE32At(b, o + 108, 16);
  } else {
    StoreLE32At(b, o + 72, 0x100000);
    StoreLE32At(b, o + 76, 0x1000);
    StoreLE32At(b, o + 80, 0x100000);
    StoreLE32At(b, o + 84, 0x1000);
    StoreLE32At(b, o + 92, 16);
  }
  // One section: .text at 0x1000, 512 bytes at file offset 0x200.
  const size_t s = o + optionalSize;
  // The section table follows the optional header directly: s is 88 + 240 = 328 for PE32+ and 88 +
  // 224 = 312 for PE32.
  b.replace(s, 5, ".text");
  StoreLE32At(b, s + 8, 0x10);
  StoreLE32At(b, s + 12, 0x1000);
  StoreLE32At(b, s + 16, 0x200);
  StoreLE32At(b, s + 20, 0x200);
  StoreLE32At(b, s + 36, 0x60000020);
  b.replace(0x200, 3, "\x31\xC0\xC3");
  return b;
}

std::string WithCertificateTable(std::string image, size_t padding, size_t size, bool plus) {
  image.append(padding, '\0');
  // start is the image length after the padding, for example 1024 + 3 = 1027 for the tiny image
  // with 3 bytes of padding; it and size go into the security directory entry.
  const size_t start = image.size();
  std::string table(size, '\x5A');
  StoreLE32At(table, 0, static_cast<uint32_t>(size));  // WIN_CERTIFICATE length
  image += table;
  StoreLE32At(image, TinySecurityEntry(plus), static_cast<uint32_t>(start));
  StoreLE32At(image, TinySecurityEntry(plus) + 4, static_cast<uint32_t>(size));
  return image;
}

std::string ShellQuote(const std::string& argument) {
  std::string quoted = "'";
  // Each embedded single quote closes the quoted run, adds an escaped quote and reopens it, so
  // it's becomes 'it'\''s'.
  for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunCommand(const std::string& commandLine, std::string* output) {
#ifdef _WIN32
  FILE* pipe = _popen((commandLine + " 2>&1").c_str(), "r");
#else
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
#endif
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  if (output != nullptr) *output = text;
#ifdef _WIN32
  return _pclose(pipe);
#else
  const int status = pclose(pipe);
  // A command ended by a signal reports -1, the same as a shell that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TTestSigner::TTestSigner(std::string folder) : FFolder(std::move(folder)) {}

std::string TTestSigner::Missing() const {
#ifdef _WIN32
  return "osslsigncode and openssl run in the Linux build's tests";
#endif
  for (const char* tool : {"openssl", "osslsigncode"}) {
    // command -v exits nonzero when the shell finds no such command; openssl is checked first, so
    // only the first missing tool is named.
    if (RunCommand(std::string("command -v ") + tool, nullptr) != 0) {
      return std::string(tool) + " is not installed (scripts/bootstrap installs it)";
    }
  }
  return "";
}

bool TTestSigner::MakeCertificate(std::string* log) {
  // Only success is remembered in FMade, so a failed attempt is tried again on the next call.
  if (FMade) return true;
  const int status = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=limpet-test -keyout " +
                                    ShellQuote(FFolder + "/test-key.pem") + " -out " +
                                    ShellQuote(FFolder + "/test-cert.pem"),
                                log);
  FMade = status == 0;
  return FMade;
}

bool TTestSigner::Sign(const std::string& in, const std::string& out, std::string* log) {
  if (!MakeCertificate(log)) return false;
  // osslsigncode writes a new file; signing in place goes through a copy.
  const std::string target = out == in ? out + ".signing" : out;
  const int status = RunCommand("osslsigncode sign -certs " + ShellQuote(FFolder + "/test-cert.pem") + " -key " +
                                    ShellQuote(FFolder + "/test-key.pem") + " -in " + ShellQuote(in) + " -out " +
                                    ShellQuote(target),
                                log);
  if (status != 0) return false;
  if (target != out) return std::rename(target.c_str(), out.c_str()) == 0;
  return true;
}

bool TTestSigner::Verify(const std::string& file, std::string* log) {
  std::string text;
  const int status = RunCommand("osslsigncode verify -CAfile " + ShellQuote(FFolder + "/test-cert.pem") + " -in " +
                                    ShellQuote(file),
                                &text);
  if (log != nullptr) *log = text;
  const auto digest = [&](const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    const size_t colon = text.find(':', at);
    // Takes the value after the first colon following the label, up to the end of that line, with
    // its leading spaces kept; both digests are cut the same way, so they compare like for like.
    return text.substr(colon + 1, text.find('\n', colon) - colon - 1);
  };
  const std::string current = digest("Current message digest");
  // An empty current digest fails, so output that names neither digest cannot pass as two equal
  // empty strings.
  return status == 0 && text.find("Signature verification: ok") != std::string::npos && !current.empty() &&
         current == digest("Calculated message digest");
}

}  // namespace limpet::test
