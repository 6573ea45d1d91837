/* Reading bound files from C and from other languages that call C (Python's
   ctypes, and the like): the reader of LQBoundInfo.h behind opaque handles,
   with status codes instead of exceptions. Plain C11; a C++ program may
   include it too.

   Every function that can fail returns a limpet_status; LIMPET_OK (0) is
   success, and what it gives back comes through its pointer arguments.
   On failure those are left as they were, and limpet_last_error_message()
   tells why, in the words the C++ library uses. Paths and names are UTF-8
   byte strings ending in a NUL byte; a password of NULL or "" is none. No
   exception ever leaves a function of this header. */
#ifndef LIMPET_C_H
#define LIMPET_C_H

#include <stddef.h>
#include <stdint.h>

/* The functions' export mark, as LQExport.h gives LIMPET_API, but without
   the C++ headers' need of C++20: a C program, or a C++ program of any
   standard, includes this header alone. */
#if defined(LIMPET_STATIC_DEFINE)
#  define LIMPET_C_API
#elif defined(_WIN32)
#  if defined(LIMPET_BUILDING_LIBRARY)
#    define LIMPET_C_API __declspec(dllexport)
#  else
#    define LIMPET_C_API __declspec(dllimport)
#  endif
#else
#  define LIMPET_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call came to. The numbers are fixed: programs in other languages
   compare with them. */
typedef enum limpet_status {
  LIMPET_OK = 0,
  LIMPET_NOT_FOUND = 1,        /* no entry at that name */
  LIMPET_IS_FOLDER = 2,        /* a folder where a file was to be read */
  LIMPET_LINK_ERROR = 3,       /* a symbolic link that leaves the bound files, loops or goes too deep */
  LIMPET_PASSWORD = 4,         /* an encrypted entry without a password, or with a wrong one */
  LIMPET_DAMAGED = 5,          /* changed or damaged bound data: a digest, directory or compressed data that fail */
  LIMPET_NOT_BOUND = 6,        /* the file carries no bound files */
  LIMPET_IO = 7,               /* the file cannot be opened or read */
  LIMPET_INVALID_ARGUMENT = 8, /* a NULL handle or pointer, a bad index, origin or position */
  LIMPET_OUT_OF_MEMORY = 9,
  LIMPET_OTHER = 10
} limpet_status;

/* What an entry holds. */
typedef enum limpet_entry_kind {
  LIMPET_KIND_FILE = 0,
  LIMPET_KIND_SYMBOLIC_LINK = 1,
  LIMPET_KIND_FOLDER = 2
} limpet_entry_kind;

/* Where limpet_stream_seek counts from. */
typedef enum limpet_seek_origin {
  LIMPET_SEEK_SET = 0, /* the start of the entry */
  LIMPET_SEEK_CUR = 1, /* the current position */
  LIMPET_SEEK_END = 2  /* the end of the entry */
} limpet_seek_origin;

/* The bound files of one file, open until limpet_reader_close. */
typedef struct limpet_reader limpet_reader;
/* One entry's bytes, read as they are asked for, until limpet_stream_close. */
typedef struct limpet_stream limpet_stream;

/* What a name stands for (limpet_stat). Flags are 0 or 1. */
typedef struct limpet_entry_stat {
  int64_t size;                  /* the bytes limpet_read_file gives; 0 for a folder */
  int64_t modified_seconds;      /* since 1970-01-01 00:00:00 UTC, when has_modified_time */
  uint32_t modified_nanoseconds; /* within that second */
  uint32_t mode;                 /* permission bits, when has_mode */
  int32_t kind;                  /* a limpet_entry_kind */
  int32_t index;                 /* the entry's position in the directory; -1 for a folder only names imply */
  int32_t level;                 /* compression level, 0 (stored) to 9 */
  int32_t encrypted;
  int32_t has_mode;
  int32_t has_modified_time;
  int32_t has_digest;
  uint8_t digest[32]; /* SHA-256 of the entry's stored bytes, when has_digest */
} limpet_entry_stat;

/* The text of the last call on this thread that failed (the message the C++
   library's exception carried, such as "Cannot find the file entry
   \"x\"."); "" before any. Valid until the next call that fails on this
   thread. */
LIMPET_C_API const char* limpet_last_error_message(void);

/* Opens the file at `path` and reads its directory; NULL or "" opens the
   running program's own executable (the file it was started from, also
   after another was renamed over its name). `*reader` is the new handle. */
LIMPET_C_API limpet_status limpet_reader_open(const char* path, limpet_reader** reader);
/* Closes the reader; NULL does nothing. Streams it opened go on reading. */
LIMPET_C_API void limpet_reader_close(limpet_reader* reader);

/* The number of entries in the directory. */
LIMPET_C_API limpet_status limpet_entry_count(const limpet_reader* reader, int32_t* count);
/* The stored name of the entry at `index` (0 to count - 1) and, when
   `size` is not NULL, its length in bytes (a name may hold any bytes);
   valid while the reader is open. */
LIMPET_C_API limpet_status limpet_entry_name(const limpet_reader* reader, int32_t index, const char** name,
                                           size_t* size);
/* The index of the first entry with the stored name `name`, equal byte for
   byte; -1 (and LIMPET_OK) when there is none. */
LIMPET_C_API limpet_status limpet_find(const limpet_reader* reader, const char* name, int32_t* index);
/* What `name` stands for, a symbolic link followed, without reading its
   bytes. */
LIMPET_C_API limpet_status limpet_stat(const limpet_reader* reader, const char* name, limpet_entry_stat* stat);

/* The bytes of the file at `name`, whole, checked against the digest its
   binding records: `*data` points to `*size` bytes that the library
   allocated and limpet_free frees (NULL for an empty file). */
LIMPET_C_API limpet_status limpet_read_file(limpet_reader* reader, const char* name, const char* password,
                                          uint8_t** data, size_t* size);
/* Frees what limpet_read_file gave; NULL does nothing. */
LIMPET_C_API void limpet_free(void* data);

/* Opens the file at `name` as a stream that reads, decrypts and inflates
   only what is read. Damage is found when a read reaches it (or, with the
   digest, at the end). */
LIMPET_C_API limpet_status limpet_stream_open(limpet_reader* reader, const char* name, const char* password,
                                            limpet_stream** stream);
/* Reads up to `count` bytes at the stream's position into `buffer`;
   `*got` is the number read, fewer than `count` only at the end (0 there). */
LIMPET_C_API limpet_status limpet_stream_read(limpet_stream* stream, void* buffer, size_t count, size_t* got);
/* Moves the position by `offset` from `origin` (a limpet_seek_origin); a
   place before the start is LIMPET_INVALID_ARGUMENT. `position`, when not
   NULL, receives the new position. */
LIMPET_C_API limpet_status limpet_stream_seek(limpet_stream* stream, int64_t offset, int32_t origin,
                                            int64_t* position);
/* The size of the entry's bytes. */
LIMPET_C_API limpet_status limpet_stream_size(limpet_stream* stream, int64_t* size);
/* Closes the stream; NULL does nothing. */
LIMPET_C_API void limpet_stream_close(limpet_stream* stream);

#ifdef __cplusplus
}
#endif

#endif /* LIMPET_C_H */
