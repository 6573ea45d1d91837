// A tiny Windows program for the tests of signed programs, and signing it
// with osslsigncode under a self-signed certificate made at test time.
#pragma once

#include <cstdint>
#include <string>

#include "TestSupport.h"  // StoreLE32At, LoadLE32At for the images' fields

namespace limpet::test {

// A valid PE image of 1024 bytes: DOS header, PE signature, file header,
// optional header (PE32+ or PE32) with 16 data directories, one .text
// section of 512 bytes holding "xor eax, eax; ret". No certificate table.
std::string TinyPeImage(bool plus = true);

// Offsets of fields of the tiny image's headers.
inline constexpr size_t kTinyPeOffset = 0x40;                    // "PE\0\0"
inline constexpr size_t kTinyOptionalHeader = kTinyPeOffset + 24;  // its magic
inline constexpr size_t kTinyChecksum = kTinyOptionalHeader + 64;
// The security directory entry (file offset, size) of a PE32+ or PE32 image.
inline size_t TinySecurityEntry(bool plus = true) { return kTinyOptionalHeader + (plus ? 144 : 128); }

// Appends a stand-in certificate table of `size` bytes (at least 8) to
// `image`, after `padding` zero bytes, and points the security directory of
// the tiny image at it.
std::string WithCertificateTable(std::string image, size_t padding, size_t size, bool plus = true);

// Signs with osslsigncode. The key and the self-signed certificate are made
// with openssl in `folder` on first use.
class TTestSigner {
 public:
  explicit TTestSigner(std::string folder);
  // Empty when openssl and osslsigncode are there; otherwise why signing
  // cannot be tested here.
  std::string Missing() const;
  // Signs `in` into `out` (which may be `in`); false with osslsigncode's
  // output in `log` when it fails.
  bool Sign(const std::string& in, const std::string& out, std::string* log = nullptr);
  // True when `osslsigncode verify` (with the test certificate as the
  // trusted authority) finds the signature sound: it reports "Signature
  // verification: ok" and the digest it computes equals the signed one.
  bool Verify(const std::string& file, std::string* log = nullptr);

 private:
  bool MakeCertificate(std::string* log);
  std::string FFolder;
  bool FMade = false;
};

// Runs a shell command line and returns its exit status, with standard
// output and standard error in `output`.
int RunCommand(const std::string& commandLine, std::string* output);
// The argument quoted for the shell.
std::string ShellQuote(const std::string& argument);

}  // namespace limpet::test
