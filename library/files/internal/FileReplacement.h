// A file replaced whole: the new content is written to a file beside the
// old one, which takes the old one's name only once it is complete and on
// the disk. Until then the old file is untouched, and a failure or the death
// of the process leaves it as it was.
#pragma once

#include <cstdint>
#include <string>

#include "LQStreams.h"
#include "LQSysUtils.h"

namespace limpet {

class TFileReplacement {
 public:
  // Creates the new, empty file beside `target` (which need not exist yet)
  // with the permission bits `mode` less the file-creation mask, after
  // removing what earlier replacements of `target` left behind when their
  // process died. Raises EFCreateError (with its reason) when the folder
  // does not allow it.
  TFileReplacement(const std::string& target, uint32_t mode);
  // Discards the new file unless it was committed.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // The new file, positioned at 0. Write errors raise EWriteError.
  THandleStream& Stream() noexcept { return FStream; }
  // Takes owner, group, permission bits and extended attributes from the
  // open file `handle`, as far as the process may.
  void CopyAttributesFrom(int handle);
  // Gives the new file exactly the permission bits `mode`.
  void SetMode(uint32_t mode);
  // Gives the new file its modification time (set once it is written).
  void SetModifiedTime(const TFileTime& time);
  // Flushes the new file and puts it in place of the target in one step.
  // Raises EWriteError saying why when it cannot; the target is then
  // unchanged and the new file discarded. `flush` false leaves out the
  // flushing, for a target that does not exist yet: there is no file of the
  // user's to lose in a power failure.
  void Commit(bool flush = true);
  // The same, but only while no file (nor link, nor anything else) has the
  // target's name: the check and the naming are one step, so a file created
  // meanwhile is never replaced. Raises EFCreateError "Cannot create file %s"
  // with the reason feExists when the name is taken, EWriteError as Commit
  // for other failures; the new file is then discarded. A new file is not
  // flushed (see Commit).
  void CommitNew();

 private:
  std::string FTarget;
  std::string FTemp;     // name of a named temporary file, empty for an unnamed one
  THandleStream FStream; // over the new file's handle, closed by the destructor
  bool FCommitted = false;
};

}  // namespace limpet
