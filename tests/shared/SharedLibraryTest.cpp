// The shared library as programs see it: what it exports, and that what
// crosses its boundary (errors, the process-wide Progress, class
// descriptors) is one and the same on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LQBoundInfo.h"
#include "LQCipher.h"
#include "LQComp.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "TestSupport.h"

namespace limpet {
namespace {

struct TSymbol {
  std::string Mangled;
  std::string Name;  // demangled
};

// Lines of a command's standard output.
std::vector<std::string> OutputLines(const std::string& command) {
  std::vector<std::string> lines;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return lines;
  std::string line;
  for (int c; (c = std::fgetc(pipe.get())) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// The defined dynamic symbols of the shared library, from nm: "address
// type name" per line, in the same order with and without demangling.
std::vector<TSymbol> ListExportedSymbols() {
  const std::string nm = "nm -D --defined-only '" LIMPET_SHARED_LIBRARY "'";
  const std::vector<std::string> mangled = OutputLines(nm);
  const std::vector<std::string> names = OutputLines(nm + " -C");
  std::vector<TSymbol> symbols;
  if (mangled.size() != names.size()) return symbols;
  auto nameOf = [](const std::string& line) {
    size_t type = line.find(' ');
    return type == std::string::npos ? line : line.substr(line.find(' ', type + 1) + 1);
  };
  for (size_t i = 0; i < mangled.size(); ++i) symbols.push_back({nameOf(mangled[i]), nameOf(names[i])});
  return symbols;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The entity a symbol belongs to: the name without "typeinfo for " and the
// like.
std::string Entity(const std::string& name) {
  for (const char* prefix : {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ",
                             "construction vtable for ", "non-virtual thunk to ", "virtual thunk to ",
                             "guard variable for "}) {
    if (StartsWith(name, prefix)) return name.substr(std::string(prefix).size());
  }
  return name;
}

class ExportedSymbols : public ::testing::Test {
 protected:
  void SetUp() override {
    FSymbols = ListExportedSymbols();
    ASSERT_GT(FSymbols.size(), 100u) << "nm could not list the symbols of " LIMPET_SHARED_LIBRARY;
  }
  std::vector<TSymbol> FSymbols;
};

// Only the public API is exported: C++ names in namespace limpet whose
// every part, also in their parameter types, is a public name (internal
// namespaces are the lower-case ones: detail, layout, os, cipher_modes,
// ...), and no C symbol but the functions of limpet_c.h, so nothing of
// zlib's.
TEST_F(ExportedSymbols, AreThePublicNamesOfNamespaceLimpetOnly) {
  for (const TSymbol& symbol : FSymbols) {
    // AddressSanitizer marks each exported variable with a symbol of its
    // own; the variable is checked under its own name.
    if (StartsWith(symbol.Mangled, "__odr_asan.")) continue;
    if (StartsWith(symbol.Mangled, "limpet_")) continue;  // the C interface
    EXPECT_TRUE(StartsWith(symbol.Mangled, "_Z")) << "not a C++ name: " << symbol.Mangled;
    const std::string entity = Entity(symbol.Name);
    EXPECT_TRUE(StartsWith(entity, "limpet::")) << "outside namespace limpet: " << symbol.Name;
    for (size_t at = entity.find("limpet::"); at != std::string::npos; at = entity.find("limpet::", at + 1)) {
      const char first = entity[at + 8];
      const size_t end = entity.find_first_of(":<(,)>[ ", at + 8);
      const bool isNamespace = end != std::string::npos && entity.compare(end, 2, "::") == 0;
      EXPECT_FALSE(isNamespace && first >= 'a' && first <= 'z')
          << "internal namespace " << entity.substr(at, end - at) << " in: " << symbol.Name;
    }
    EXPECT_EQ(entity.find("(anonymous namespace)"), std::string::npos) << symbol.Name;
  }
}

TEST_F(ExportedSymbols, NameNothingOfZlib) {
  for (const TSymbol& symbol : FSymbols) {
    for (const char* zlib : {"deflate", "inflate", "adler32", "crc32", "compress", "zlib", "gz", "z_", "zError"}) {
      EXPECT_FALSE(StartsWith(symbol.Mangled, zlib)) << symbol.Mangled;
    }
    EXPECT_EQ(symbol.Name.find("z_stream"), std::string::npos) << symbol.Name;
    EXPECT_EQ(symbol.Name.find("TZlibState"), std::string::npos) << symbol.Name;
  }
}

// What programs need: the routines, the process-wide objects, and the
// type information of the errors and classes, which catch and dynamic_cast
// compare across the boundary.
TEST_F(ExportedSymbols, IncludeWhatProgramsUse) {
  std::set<std::string> names;
  for (const TSymbol& symbol : FSymbols) names.insert(symbol.Name);
  for (const char* name : {
           "typeinfo for limpet::Exception",
           "typeinfo for limpet::EFOpenError",
           "typeinfo for limpet::ELQException",
           "typeinfo for limpet::ELQInvalidEXESignature",
           "typeinfo for limpet::ELQDecompressError",
           "typeinfo for limpet::ECipherException",
           "typeinfo for limpet::TStream",
           "vtable for limpet::TCompressionStream",
           "vtable for limpet::TMemoryStream",
           "limpet::Progress",
           "limpet::CheckCipherKeySize",
           "limpet::TObject::Class()",
           "limpet::TLimpet::Update()",
           "limpet::TCipher_Blowfish::Class()",
           "limpet::TExtractFromEXE::ExtractToFile(int, std::__cxx11::basic_string<char, std::char_traits<char>, "
           "std::allocator<char> > const&, std::__cxx11::basic_string<char, std::char_traits<char>, "
           "std::allocator<char> > const&)",
           // The C interface, by its plain names.
           "limpet_reader_open",
           "limpet_read_file",
           "limpet_free",
           "limpet_stream_read",
           "limpet_last_error_message",
       }) {
    EXPECT_EQ(names.count(name), 1u) << "not exported: " << name;
  }
}

// Errors raised inside the library are caught by their own type and by
// their bases in the program.
TEST(SharedLibraryBoundary, ErrorsAreCaughtByTheirTypes) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("plain"), "no bound data here, just some bytes");
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    std::function<bool(const std::exception&)> IsExpected;
  };
  const std::vector<TCase> cases = {
      {"no binding", [&] { ReadBoundInfo(dir.File("plain")); },
       [](const std::exception& e) { return dynamic_cast<const ELQInvalidEXESignature*>(&e) != nullptr; }},
      {"damaged zlib data",
       [] {
         TMemoryStream s;
         s.WriteBuffer("not zlib data", 13);
         DecompressStream(5, s);
       },
       [](const std::exception& e) { return dynamic_cast<const ELQDecompressError*>(&e) != nullptr; }},
      {"missing file", [&] { TFileStream f(dir.File("missing"), fmOpenRead); },
       [](const std::exception& e) { return dynamic_cast<const EFOpenError*>(&e) != nullptr; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool caughtAsBase = false;
    try {
      c.Raise();
    } catch (const Exception& e) {
      caughtAsBase = true;
      EXPECT_TRUE(c.IsExpected(e)) << typeid(e).name();
    } catch (...) {
    }
    EXPECT_TRUE(caughtAsBase);
  }
  EXPECT_THROW(ReadBoundInfo(dir.File("plain")), ELQException);
  EXPECT_THROW(
      {
        TMemoryStream s;
        DecompressStream(-1, s);
      },
      ELQZlibError);
}

// The program and the library share one Progress: a handler the program
// sets is the one the library fires.
TEST(SharedLibraryBoundary, ProgressIsOneObject) {
  std::vector<int32_t> seen;
  Progress = TProgressEvent([&](TObject*, int32_t current, int32_t) { seen.push_back(current); });
  TMemoryStream data;
  const std::string bytes(10000, 'x');
  data.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  const std::string digest = THash_MD4::CalcStream(data, -1, nullptr, fmtHEX);
  Progress = nullptr;
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 10000), seen.end()) << "the library fired another Progress";
}

// A class descriptor is one object wherever it is asked for.
TEST(SharedLibraryBoundary, ClassDescriptorsAreOneObject) {
  TCompressionStream* stream = nullptr;
  TMemoryStream dest;
  auto owned = std::make_unique<TCompressionStream>(6, dest);
  stream = owned.get();
  EXPECT_EQ(stream->ClassType(), TCompressionStream::Class());
  EXPECT_TRUE(stream->InheritsFrom(TCustomZlibStream::Class()));
  EXPECT_EQ(std::string(stream->ClassName()), "TCompressionStream");
  EXPECT_NE(dynamic_cast<TStream*>(static_cast<TObject*>(stream)), nullptr);
}

}  // namespace
}  // namespace limpet
