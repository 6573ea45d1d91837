// Operating-system services, kept behind small functions so that other
// systems can be added beside the POSIX versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LQSysUtils.h"

namespace limpet::os {

enum TFileAccess { faRead, faWrite, faReadWrite };
// How a file is held against other processes while it is open:
//   flNone       nothing is held;
//   flShared     others may read it, not write it (POSIX: a shared advisory
//                lock; Windows: reading shared, nothing else);
//   flExclusive  nobody else may read or write it (POSIX: an exclusive
//                advisory lock; Windows: nothing shared but renaming);
//   flReader     a reader of a bound file, which writers replace whole by
//                rename: nobody is kept out (POSIX: no lock; Windows:
//                reading and renaming shared, so that nobody writes into
//                the file in place while it may be replaced);
//   flWriter     a writer of a bound file: one at a time (POSIX: an
//                exclusive advisory lock; Windows: a lock on a byte far
//                beyond any file's end, shared as flReader), readers not
//                kept out.
enum TFileLock { flNone, flShared, flExclusive, flReader, flWriter };
// Options of OpenFile.
enum TOpenOption : unsigned {
  ooNone = 0,
  // Refuse anything but a regular file, without waiting for it (opening a
  // FIFO for reading would otherwise wait for a writer).
  ooRegularOnly = 1,
  // A symbolic link at the name is not followed: opening it fails.
  ooNoFollow = 2,
};

// Why the last failed call of this module failed, as a portable kind
// (TFileError of LQSysUtils.h).
using limpet::TFileError;
TFileError LastFileError() noexcept;
// Records the system's error number `error` as the last file error.
void SetLastFileError(int error) noexcept;
// Records a kind of error that has no error number of its own.
void SetLastFileErrorKind(TFileError kind) noexcept;

// Whether the program has asked file operations to end (see
// InterruptFileOperations in LQStreams.h): then OpenFile, ReadFile and
// WriteFile fail at once with feInterrupted, and so does a wait of theirs
// that a signal interrupts. Both are async-signal-safe.
bool FileOperationsInterrupted() noexcept;
void SetFileOperationsInterrupted(bool value) noexcept;

// Opens (or, with create, creates or empties) a file and takes the advisory
// lock without waiting. Returns the handle, or -1 when the file cannot be
// opened, is a directory, or the lock is held by someone else (LastFileError
// tells which). An existing file is emptied only after the lock has been
// taken. When a lock is taken, the path is checked to still name the file
// that was locked (a file replaced by rename meanwhile is opened afresh), so
// that a lock always guards the file the path names.
int OpenFile(const std::string& path, TFileAccess access, bool create, TFileLock lock,
             unsigned options = ooNone);
void CloseFile(int handle);
// Moves up to count bytes; returns the number moved, or -1 on an error
// before any byte moved.
int64_t ReadFile(int handle, void* buffer, size_t count);
int64_t WriteFile(int handle, const void* buffer, size_t count);
// Origin 0, 1 or 2; returns the new position, or -1.
int64_t SeekFile(int handle, int64_t offset, int origin);
bool TruncateFile(int handle, int64_t size);

// What the system knows of an open file.
struct TFileStatus {
  bool Regular = false;
  bool Directory = false;
  bool Link = false;             // a symbolic link (LinkStatus only)
  bool Fifo = false;             // a FIFO (named pipe) or a pipe
  bool CharacterDevice = false;  // a character device: /dev/null, a terminal
  int64_t Size = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Links = 0;   // number of names (hard links) of the file
  uint32_t Mode = 0;    // permission bits, 07777
  TFileTime ModifiedTime;
};
bool HandleStatus(int handle, TFileStatus& status);
// The same by name, following symbolic links; false when it does not exist.
bool PathStatus(const std::string& path, TFileStatus& status);
// The same for the name itself: a symbolic link is not followed (Link).
bool LinkStatus(const std::string& path, TFileStatus& status);
// Reads the symbolic link `path` itself (never the file it leads to): its
// target and its own status. False (LastFileError tells why; feOther when
// `path` is not a symbolic link) when it cannot, also on systems whose
// links the library does not read.
bool ReadSymbolicLink(const std::string& path, std::string& target, TFileStatus& status);
// Sets the modification time of an open file (its access time to now).
bool SetFileModifiedTime(int handle, const TFileTime& time);
// The process's file-creation mask (umask), read without changing it where
// the system allows; 022 where it has none.
uint32_t FileCreationMask();
// Flushes a file's data and metadata to the disk.
bool SyncFile(int handle);
// The path with every symbolic link resolved, or the path unchanged when it
// does not exist (a new file is created under the name given).
std::string ResolvedPath(const std::string& path);
// True when the calling process may replace or write the file (permission
// bits, read-only file systems). A running program counts as writable: it is
// replaced by rename, never written in place.
bool MayWriteFile(const std::string& path);

// Files written beside the file they will replace. CreateFileBeside makes a
// new, empty file in the folder of `target`, readable and writable, with the
// permission bits `mode` less the process's file-creation mask; where the
// system allows, the file has no name until it is committed, so that
// nothing is left behind when the process dies. `temp` receives the name (in
// that folder) of a named temporary file, or is empty. Returns the handle or
// -1.
int CreateFileBeside(const std::string& target, uint32_t mode, std::string& temp);
// Makes the file written through `handle` the file named `target`, in one
// step that readers cannot see half done: the data are flushed, the file
// gets its name by rename over `target` (replacing any file, hard link or
// symbolic link of that name, never writing through it; a folder, FIFO,
// device or socket of that name is refused, feIsDirectory or feNotRegular),
// and the folder is flushed. Asynchronous termination signals are held back meanwhile. The
// handle stays open. Returns false (LastFileError tells why) when it could not
// be done; `target` is then unchanged and the temporary file removed. With
// `replace` false the name is given only while nothing has it, in the same
// step (feExists otherwise). With `flush` false nothing is flushed: for a
// new file that replaces nothing, whose loss in a power failure loses
// nothing the user had (a crash of the process still leaves the whole file
// or none).
bool CommitFileBeside(int handle, std::string& temp, const std::string& target, bool replace = true,
                      bool flush = true);
// Removes the temporary files beside `target` that earlier replacements of
// it left (a process killed while the new file had a temporary name): files
// of the names CreateFileBeside gives that no process holds. Temporary files
// are held (locked) by the process that creates them for as long as it has
// them open. Nothing on systems where temporary files are not held so.
void RemoveStaleFilesBeside(const std::string& target) noexcept;
// Removes a named temporary file that will not be committed (nothing for an
// unnamed one).
void DiscardFileBeside(const std::string& target, const std::string& temp) noexcept;
// The same within the open folder `folder`, for the file called `name` in
// it (a single name, no path).
int CreateFileIn(int folder, const std::string& name, uint32_t mode, std::string& temp);
bool CommitFileIn(int handle, int folder, std::string& temp, const std::string& name, bool replace = true,
                  bool flush = true);
void DiscardFileIn(int folder, const std::string& temp) noexcept;
// Sets the permission bits of an open file exactly.
bool SetFileMode(int handle, uint32_t mode);
// Gives `to` the owner, group, permission bits and extended attributes (file
// capabilities, access control lists) of `from`, as far as the process is
// allowed; set-user-ID and set-group-ID bits are dropped when the owner
// cannot be kept.
void CopyFileAttributes(int from, int to);

// Reads up to `count` bytes at `position`, so that several threads may read
// one handle at once. Returns the number read (less only at the end of the
// file), or -1 on an error.
int64_t ReadFileAt(int handle, int64_t position, void* buffer, size_t count);
// Whether ReadFileAt leaves the handle's own position alone, so that one
// thread may read at offsets while another writes at that position (POSIX).
// On Windows a read at an offset moves the position of the handle too.
extern const bool kReadAtKeepsPosition;
// Copies up to `count` bytes from the position of `from` to the position of
// `to` inside the system, without passing them through this process's
// memory, and moves both positions on. Returns the number copied (0 at the
// end of `from`), -1 on an error (LastFileError says which), or
// kCopyUnsupported when the system cannot copy between these files (the
// caller then reads and writes; nothing has moved).
constexpr int64_t kCopyUnsupported = -2;
int64_t CopyFileRange(int from, int to, size_t count);
// Asks the system to start writing `count` bytes at `position` of an open
// file to its disk now, without waiting for them (Linux); where it cannot,
// nothing happens. The flush at the end then has less left to wait for.
void StartWriteBack(int handle, int64_t position, int64_t count) noexcept;
// Maps `size` bytes of an open file from its start into memory, read-only.
// Returns the address, or null when the system cannot map it (then the
// caller reads instead). The mapping stays valid until UnmapFile, also after
// the handle is closed.
const uint8_t* MapFile(int handle, int64_t size);
void UnmapFile(const uint8_t* address, int64_t size) noexcept;

// Full path of the running program's executable: the name it was started
// under, also after another file has been renamed over it or it was
// deleted.
std::string ExecutablePath();
// Opens, for reading, the file the running program was started from, also
// after another file has been renamed over its name or it was deleted
// (Linux: the kernel's link to the process's own executable, opened as a
// file; Windows: the module's file, held from the library's start and
// opened anew from that handle). Held as flReader. Returns the handle, or -1
// (LastFileError tells why).
int OpenRunningImage();
// Who holds the lock on the file `path` that OpenFile could not take:
// "process 1234, limpet", or empty where the system does not tell.
std::string FileLockHolder(const std::string& path);
// The path made absolute against the current directory (not resolved).
std::string AbsolutePath(const std::string& path);
// True when the two names denote one file: by device and inode when both
// exist, otherwise by comparing the absolute forms of the names.
bool SameFile(const std::string& a, const std::string& b);

// Holds back, in the calling thread and for the object's lifetime, the
// signals that end a process on request (SIGINT, SIGTERM, SIGHUP, SIGQUIT):
// they wait until the object goes. Threads started meanwhile inherit the
// mask and never take them. Nothing on systems without such signals.
class TTerminationSignalsHeld {
 public:
  TTerminationSignalsHeld() noexcept;
  ~TTerminationSignalsHeld();
  TTerminationSignalsHeld(const TTerminationSignalsHeld&) = delete;
  TTerminationSignalsHeld& operator=(const TTerminationSignalsHeld&) = delete;

 private:
  alignas(8) unsigned char FSaved[128];  // the mask to put back
  bool FHeld = false;
};

// Milliseconds since midnight UTC.
uint32_t UtcMillisecondsOfDay();
// A high-resolution monotonic counter.
uint64_t PerformanceCounter();
// Processor family as the processor reports it (x86: CPUID leaf 1, bits 8 to
// 11); a value above 3 where the processor does not tell.
int32_t ProcessorFamily();

// Fills memory with a byte value in a way the optimiser must keep, for
// overwriting secrets before their memory is released.
void WipeMemory(void* p, size_t size, uint8_t value) noexcept;

}  // namespace limpet::os
