/* The C interface as a C program uses it: compiled as C11, against the
   build tree's limpet_c.h, linked with the shared library. */
#include "CApiChecks.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "limpet_c.h"

/* Counts every failure, even once the text is full, and appends the formatted message and a
   newline while there is room, always keeping the text terminated. */
static void failed(capi_report* report, const char* format, ...) {
  ++report->failures;
  /* Once only the terminator's place is left, the failure is still counted but nothing is written. */
  if (report->length + 1 >= sizeof report->text) return;
  va_list args;
  va_start(args, format);
  int written = vsnprintf(report->text + report->length, sizeof report->text - report->length, format, args);
  va_end(args);
  if (written > 0) {
    report->length += (size_t)written;
    /* vsnprintf returns the length it would have written, not what fit: with 16380 bytes used and
       a 20-byte message, length would become 16400, so it is clamped to 16383, the terminator's
       index. */
    if (report->length >= sizeof report->text) report->length = sizeof report->text - 1;
  }
  /* The newline is dropped when a truncated message filled the text. */
  if (report->length + 1 < sizeof report->text) report->text[report->length++] = '\n';
  report->text[report->length] = '\0';
}

/* Uses the `report` variable of the calling function; the arguments after the condition are a
   printf format and its values. */
#define CHECK(condition, ...)                  \
  do {                                         \
    if (!(condition)) failed(report, __VA_ARGS__); \
  } while (0)

/* Evaluates the call once and, on a mismatch, reports its source text, place, both statuses and
   the library's last error message. */
#define CHECK_STATUS(call, expected)                                                                     \
  do {                                                                                                 \
    limpet_status got_ = (call);                                                                       \
    if (got_ != (expected)) {                                                                          \
      failed(report, "%s:%d: %s gave %d, expected %d (%s)", __FILE__, __LINE__, #call, (int)got_,        \
             (int)(expected), limpet_last_error_message());                                            \
    }                                                                                                  \
  } while (0)

/* The bytes of a file, or NULL; `*size` their number. */
static uint8_t* read_whole(const char* path, size_t* size) {
  /* Returns NULL only when the file cannot be opened; a failed grow stops reading and returns the
     bytes gathered so far. */
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 1 << 16, length = 0;
  uint8_t* bytes = malloc(capacity);
  for (;;) {
    /* Doubles the buffer when it is full: a 100 KiB file fills the first 65536 bytes, grows to
       131072, reads the remaining 36864, then stops at the read that gives 0. */
    if (length == capacity) {
      uint8_t* more = realloc(bytes, capacity *= 2);
      if (more == NULL) break;
      bytes = more;
    }
    size_t got = fread(bytes + length, 1, capacity - length, file);
    if (got == 0) break;
    length += got;
  }
  fclose(file);
  *size = length;
  return bytes;
}

/* SHA-256 of "abc" (FIPS 180-2, appendix B.1). */
static const uint8_t kAbcDigest[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                       0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                       0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

int capi_check_reading(const capi_files* files, capi_report* report) {
  limpet_reader* reader = NULL;
  CHECK_STATUS(limpet_reader_open(files->bound, &reader), LIMPET_OK);
  /* Without a reader none of the later calls can run, so the failures so far are returned. */
  if (reader == NULL) return report->failures;

  int32_t count = -1;
  CHECK_STATUS(limpet_entry_count(reader, &count), LIMPET_OK);
  /* Two more entries are expected when the fixture bound its links. */
  CHECK(count == (files->links ? 7 : 5), "%d entries", count);
  const char* name = NULL;
  size_t length = 0;
  /* The length must be the byte count of the name without its terminator, 14 for "text/tides.txt". */
  CHECK_STATUS(limpet_entry_name(reader, 1, &name, &length), LIMPET_OK);
  CHECK(name != NULL && length == 14 && strcmp(name, "text/tides.txt") == 0, "entry 1 is named %s",
        name != NULL ? name : "(null)");

  /* Lookups: the index, or -1 without an error. */
  struct {
    const char* name;
    int32_t index;
  } lookups[] = {{"abc.txt", 0}, {"text/tides.txt", 1}, {"secret.txt", 2}, {"assets/empty", 4},
                 {"nothing.txt", -1}, {"ABC.TXT", -1}, {"", -1}};
  for (size_t i = 0; i < sizeof lookups / sizeof lookups[0]; ++i) {
    /* Starts at -2 so an index the call never wrote cannot pass for the -1 of a missing name. */
    int32_t index = -2;
    CHECK_STATUS(limpet_find(reader, lookups[i].name, &index), LIMPET_OK);
    CHECK(index == lookups[i].index, "limpet_find(\"%s\") gave %d, expected %d", lookups[i].name, index,
          lookups[i].index);
  }

  /* Stat of a stored entry whose facts were given when it was bound. */
  limpet_entry_stat stat;
  /* Fills the struct with 0xAB so a field the library leaves unset shows up as a wrong value
     rather than a lucky zero. */
  memset(&stat, 0xAB, sizeof stat);
  CHECK_STATUS(limpet_stat(reader, "abc.txt", &stat), LIMPET_OK);
  CHECK(stat.kind == LIMPET_KIND_FILE, "kind %d", stat.kind);
  CHECK(stat.index == 0 && stat.size == 3 && stat.level == 0 && stat.encrypted == 0,
        "abc.txt: index %d, size %lld, level %d, encrypted %d", stat.index, (long long)stat.size, stat.level,
        stat.encrypted);
  /* The mode is compared in octal, as given when the entry was bound. */
  CHECK(stat.has_mode == 1 && stat.mode == 0640, "abc.txt: mode %o (known: %d)", stat.mode, stat.has_mode);
  CHECK(stat.has_modified_time == 1 && stat.modified_seconds == 1700000000 &&
            stat.modified_nanoseconds == 123456789,
        "abc.txt: modified %lld.%09u (known: %d)", (long long)stat.modified_seconds, stat.modified_nanoseconds,
        stat.has_modified_time);
  CHECK(stat.has_digest == 1 && memcmp(stat.digest, kAbcDigest, 32) == 0,
        "abc.txt: the digest is not SHA-256 of \"abc\" (known: %d)", stat.has_digest);

  size_t tides_size = 0;
  uint8_t* tides = read_whole(files->tides, &tides_size);
  CHECK(tides != NULL, "cannot read %s", files->tides);
  CHECK_STATUS(limpet_stat(reader, "text/tides.txt", &stat), LIMPET_OK);
  /* The stored size must equal the source file's byte count, which read_whole gave. */
  CHECK(stat.size == (int64_t)tides_size && stat.level == 6 && stat.index == 1,
        "text/tides.txt: size %lld of %zu, level %d, index %d", (long long)stat.size, tides_size, stat.level,
        stat.index);
  CHECK_STATUS(limpet_stat(reader, "secret.txt", &stat), LIMPET_OK);
  CHECK(stat.encrypted == 1 && stat.level == 9 && stat.size == 16, "secret.txt: encrypted %d, level %d, size %lld",
        stat.encrypted, stat.level, (long long)stat.size);
  CHECK_STATUS(limpet_stat(reader, "assets/empty", &stat), LIMPET_OK);
  CHECK(stat.kind == LIMPET_KIND_FOLDER && stat.size == 0 && stat.index == 4, "assets/empty: kind %d, index %d",
        stat.kind, stat.index);
  /* A folder that only the names below it imply. */
  CHECK_STATUS(limpet_stat(reader, "text", &stat), LIMPET_OK);
  /* A folder implied only by the names below it has no entry of its own, hence index -1 and no
     digest or mode. */
  CHECK(stat.kind == LIMPET_KIND_FOLDER && stat.index == -1 && stat.has_digest == 0 && stat.has_mode == 0,
        "text: kind %d, index %d", stat.kind, stat.index);
  /* The link "latest" is bound only in the fixture's link setup. */
  if (files->links) {
    /* A link is followed to what it leads to. */
    CHECK_STATUS(limpet_stat(reader, "latest", &stat), LIMPET_OK);
    CHECK(stat.kind == LIMPET_KIND_FILE && stat.index == 0 && stat.size == 3, "latest: kind %d, index %d",
          stat.kind, stat.index);
  }

  /* Whole reads, into buffers the library allocates. */
  struct {
    const char* name;
    const char* password;
    const uint8_t* bytes;
    size_t size;
  } reads[] = {
      {"abc.txt", NULL, (const uint8_t*)"abc", 3},
      {"abc.txt", "", (const uint8_t*)"abc", 3},
      {"abc.txt", "ignored when not encrypted", (const uint8_t*)"abc", 3},
      {"text/tides.txt", NULL, tides, tides_size},
      {"secret.txt", "KelpForest", (const uint8_t*)"the plain secret", 16},
      {"empty.txt", NULL, NULL, 0},
      {"latest", NULL, (const uint8_t*)"abc", 3},
  };
  for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
    if (!files->links && strcmp(reads[i].name, "latest") == 0) continue;
    /* Preset to values the call must overwrite, so a call that reports success without writing is
       caught. */
    uint8_t* data = (uint8_t*)"untouched";
    size_t size = 12345;
    CHECK_STATUS(limpet_read_file(reader, reads[i].name, reads[i].password, &data, &size), LIMPET_OK);
    /* An empty file must come back as size 0 with a NULL buffer. */
    CHECK(size == reads[i].size && (size == 0 ? data == NULL : memcmp(data, reads[i].bytes, size) == 0),
          "limpet_read_file(\"%s\") gave %zu bytes that are not the file's %zu", reads[i].name, size,
          reads[i].size);
    /* Frees the library's buffer; a size of 0 with a non-NULL pointer is still the string literal
       and must not be freed. */
    if (size > 0 || data == NULL) limpet_free(data);
  }
  /* limpet_free and limpet_reader_close are expected to accept NULL. */
  limpet_free(NULL);

  free(tides);
  limpet_reader_close(reader);
  limpet_reader_close(NULL);
  return report->failures;
}

int capi_check_streams(const capi_files* files, capi_report* report) {
  size_t tides_size = 0;
  uint8_t* tides = read_whole(files->tides, &tides_size);
  limpet_reader* reader = NULL;
  CHECK_STATUS(limpet_reader_open(files->bound, &reader), LIMPET_OK);
  /* Both the reader and the source bytes are needed to compare anything. */
  if (reader == NULL || tides == NULL) {
    free(tides);
    return report->failures;
  }

  limpet_stream* stream = NULL;
  CHECK_STATUS(limpet_stream_open(reader, "text/tides.txt", NULL, &stream), LIMPET_OK);
  /* The stream reads on after its reader is closed. */
  limpet_reader_close(reader);
  if (stream != NULL) {
    int64_t size = -1;
    CHECK_STATUS(limpet_stream_size(stream, &size), LIMPET_OK);
    CHECK(size == (int64_t)tides_size, "size %lld of %zu", (long long)size, tides_size);

    /* In pieces of an odd size, to the end, where 0 bytes come. */
    uint8_t* all = malloc(tides_size + 1);
    size_t done = 0, got = 0;
    do {
      /* Asks for 1000 bytes or what is left plus one: for 2500 bytes the reads ask 1000, 1000, 501
         (getting 500), then 1 (getting 0), which ends the loop. */
      size_t step = done + 1000 < tides_size + 1 ? 1000 : tides_size + 1 - done;
      CHECK_STATUS(limpet_stream_read(stream, all + done, step, &got), LIMPET_OK);
      done += got;
    } while (got > 0 && done <= tides_size);
    CHECK(done == tides_size && memcmp(all, tides, tides_size) == 0, "read %zu bytes of %zu, or other bytes", done,
          tides_size);
    /* A further read at the end must still give 0 bytes rather than an error. */
    CHECK_STATUS(limpet_stream_read(stream, all, 10, &got), LIMPET_OK);
    CHECK(got == 0, "%zu bytes past the end", got);

    /* Seeks from each origin, each followed by a read. */
    struct {
      int64_t offset;
      int32_t origin;
    } seeks[] = {{(int64_t)tides_size / 2, LIMPET_SEEK_SET},
                 {-100, LIMPET_SEEK_CUR},
                 {-4096, LIMPET_SEEK_END},
                 {7, LIMPET_SEEK_SET}};
    /* Tracks where the stream should be, advanced by each read as well as each seek. */
    int64_t at = 0;
    for (size_t i = 0; i < sizeof seeks / sizeof seeks[0]; ++i) {
      int64_t position = -1;
      CHECK_STATUS(limpet_stream_seek(stream, seeks[i].offset, seeks[i].origin, &position), LIMPET_OK);
      /* For a 10000-byte file: SET 5000 then a read gives 5064; CUR -100 gives 4964; END -4096
         gives 5904; SET 7 gives 7. */
      at = seeks[i].origin == LIMPET_SEEK_CUR ? at + seeks[i].offset : seeks[i].origin == LIMPET_SEEK_SET
                                                                         ? seeks[i].offset
                                                                         : (int64_t)tides_size + seeks[i].offset;
      CHECK(position == at, "seek %zu reached %lld, expected %lld", i, (long long)position, (long long)at);
      uint8_t piece[64];
      CHECK_STATUS(limpet_stream_read(stream, piece, sizeof piece, &got), LIMPET_OK);
      CHECK(got == sizeof piece && memcmp(piece, tides + at, sizeof piece) == 0, "seek %zu: other bytes at %lld", i,
            (long long)at);
      at += (int64_t)got;
    }
    /* A NULL place for the position must be accepted. */
    CHECK_STATUS(limpet_stream_seek(stream, 0, LIMPET_SEEK_CUR, NULL), LIMPET_OK);
    free(all);
    limpet_stream_close(stream);
  }
  /* Closing a NULL stream must be accepted. */
  limpet_stream_close(NULL);

  /* Damage is found by the read that reaches the end. */
  CHECK_STATUS(limpet_reader_open(files->damaged, &reader), LIMPET_OK);
  if (reader != NULL) {
    stream = NULL;
    CHECK_STATUS(limpet_stream_open(reader, "text/tides.txt", NULL, &stream), LIMPET_OK);
    if (stream != NULL) {
      uint8_t* piece = malloc(tides_size);
      size_t got = 0;
      limpet_status status = LIMPET_OK;
      /* Reads an eighth of the file at a time, at most 100 times, stopping at the first error or
         at 0 bytes, so reaching the end without a damage status fails the check below. */
      for (int reads = 0; status == LIMPET_OK && reads < 100; ++reads) {
        status = limpet_stream_read(stream, piece, tides_size / 8, &got);
        if (status == LIMPET_OK && got == 0) break;
      }
      CHECK(status == LIMPET_DAMAGED, "reading the damaged entry through gave %d (%s)", (int)status,
            limpet_last_error_message());
      /* And again at every later read. */
      CHECK_STATUS(limpet_stream_read(stream, piece, 1, &got), LIMPET_DAMAGED);
      free(piece);
      limpet_stream_close(stream);
    }
    limpet_reader_close(reader);
  }
  free(tides);
  return report->failures;
}

/* What a failed call must give: the status, and the message (NULL: any
   message that is not empty). */
typedef struct error_case {
  /* Names the case in failure lines. */
  const char* what;
  /* Chooses which of the fixture's files the reader opens. */
  const char* file; /* "bound" or "damaged" */
  const char* name;
  const char* password;
  limpet_status status;
  /* NULL accepts any non-empty message. */
  const char* message;
} error_case;

/* Compares the library's last error message with the expected one, or, when none is given, only
   requires that it is not empty. */
static void check_message(capi_report* report, const char* what, const char* message) {
  const char* got = limpet_last_error_message();
  if (message != NULL) {
    CHECK(strcmp(got, message) == 0, "%s: the message is \"%s\", expected \"%s\"", what, got, message);
  } else {
    CHECK(got[0] != '\0', "%s: no message", what);
  }
}

int capi_check_errors(const capi_files* files, capi_report* report) {
  const error_case cases[] = {
      {"missing name", "bound", "nothing.txt", NULL, LIMPET_NOT_FOUND, "Cannot find the file entry \"nothing.txt\"."},
      {"folder", "bound", "assets/empty", NULL, LIMPET_IS_FOLDER, NULL},
      {"encrypted without a password", "bound", "secret.txt", NULL, LIMPET_PASSWORD,
       "Cannot read the file entry \"secret.txt\": it is encrypted, and no password was given."},
      {"encrypted with an empty password", "bound", "secret.txt", "", LIMPET_PASSWORD, NULL},
      {"wrong password", "bound", "secret.txt", "SeaUrchin", LIMPET_PASSWORD, "Incorrect password for the file entry."},
      {"damaged entry", "damaged", "text/tides.txt", NULL, LIMPET_DAMAGED, NULL},
      {"link out of the binding", "bound", "escape", NULL, LIMPET_LINK_ERROR, NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const error_case* c = &cases[i];
    /* The "escape" link is bound only in the fixture's link setup. */
    if (!files->links && strcmp(c->name, "escape") == 0) continue;
    limpet_reader* reader = NULL;
    CHECK_STATUS(limpet_reader_open(strcmp(c->file, "bound") == 0 ? files->bound : files->damaged, &reader),
                 LIMPET_OK);
    if (reader == NULL) continue;

    /* A whole read; its pointers are left as they were. */
    uint8_t* data = (uint8_t*)"untouched";
    size_t size = 12345;
    limpet_status status = limpet_read_file(reader, c->name, c->password, &data, &size);
    CHECK(status == c->status, "%s: limpet_read_file gave %d, expected %d (%s)", c->what, (int)status,
          (int)c->status, limpet_last_error_message());
    CHECK(size == 12345 && strcmp((const char*)data, "untouched") == 0, "%s: the result was written", c->what);
    check_message(report, c->what, c->message);

    /* The same through a stream: refused when it is opened, or, for
       damage, by a read. */
    limpet_stream* stream = NULL;
    /* Either the open is refused with the expected status, or, for damage, the open succeeds and
       the loop reads until a read fails or gives 0 bytes. */
    status = limpet_stream_open(reader, c->name, c->password, &stream);
    if (status == LIMPET_OK && stream != NULL) {
      /* Static, so the 64 KiB buffer is not on the stack. */
      static uint8_t piece[1 << 16];
      size_t got = 0;
      do {
        status = limpet_stream_read(stream, piece, sizeof piece, &got);
      } while (status == LIMPET_OK && got > 0);
      limpet_stream_close(stream);
    } else {
      /* A refused open must not hand out a stream. */
      CHECK(stream == NULL, "%s: a stream was handed out", c->what);
    }
    CHECK(status == c->status, "%s: the stream gave %d, expected %d (%s)", c->what, (int)status, (int)c->status,
          limpet_last_error_message());
    check_message(report, c->what, c->message);
    limpet_reader_close(reader);
  }

  /* Stat refuses only what it cannot tell about. */
  limpet_reader* reader = NULL;
  CHECK_STATUS(limpet_reader_open(files->bound, &reader), LIMPET_OK);
  limpet_entry_stat stat;
  CHECK_STATUS(limpet_stat(reader, "nothing.txt", &stat), LIMPET_NOT_FOUND);
  check_message(report, "stat of a missing name", "Cannot find the file entry \"nothing.txt\".");
  /* A link leading out of the binding is refused by stat too, not only by reads. */
  if (files->links) CHECK_STATUS(limpet_stat(reader, "escape", &stat), LIMPET_LINK_ERROR);

  /* Files that cannot be read as bound files. */
  limpet_reader* other = (limpet_reader*)&stat;
  CHECK_STATUS(limpet_reader_open(files->unbound, &other), LIMPET_NOT_BOUND);
  check_message(report, "not bound", "Invalid signature in EXE file, cannot extract files from it!");
  CHECK(other == (limpet_reader*)&stat, "a reader was handed out for a file without bound files");
  CHECK_STATUS(limpet_reader_open(files->missing, &other), LIMPET_IO);
  /* A missing file is an I/O failure; any non-empty message will do. */
  check_message(report, "missing file", NULL);
  /* No path, or an empty one: the running program, this test, which has
     nothing bound to it. */
  CHECK_STATUS(limpet_reader_open(NULL, &other), LIMPET_NOT_BOUND);
  /* NULL and the empty path both mean the running program. */
  CHECK_STATUS(limpet_reader_open("", &other), LIMPET_NOT_BOUND);
  CHECK(other == (limpet_reader*)&stat, "a reader was handed out for the running program");

  /* NULL where something is needed, and arguments out of range. */
  int32_t count = 0;
  const char* name = NULL;
  uint8_t* data = NULL;
  size_t size = 0;
  limpet_stream* stream = NULL;
  struct {
    const char* what;
    limpet_status status;
  } invalid[] = {
      {"open without a place for the reader", limpet_reader_open(files->bound, NULL)},
      {"count without a reader", limpet_entry_count(NULL, &count)},
      {"count without a place for it", limpet_entry_count(reader, NULL)},
      {"name without a reader", limpet_entry_name(NULL, 0, &name, &size)},
      {"name of index -1", limpet_entry_name(reader, -1, &name, &size)},
      {"name of an index past the end", limpet_entry_name(reader, 99, &name, &size)},
      {"find without a reader", limpet_find(NULL, "abc.txt", &count)},
      {"find without a name", limpet_find(reader, NULL, &count)},
      {"stat without a reader", limpet_stat(NULL, "abc.txt", &stat)},
      {"stat without a place for it", limpet_stat(reader, "abc.txt", NULL)},
      {"read without a reader", limpet_read_file(NULL, "abc.txt", NULL, &data, &size)},
      {"read without a name", limpet_read_file(reader, NULL, NULL, &data, &size)},
      {"read without a place for the data", limpet_read_file(reader, "abc.txt", NULL, NULL, &size)},
      {"read without a place for the size", limpet_read_file(reader, "abc.txt", NULL, &data, NULL)},
      {"stream without a reader", limpet_stream_open(NULL, "abc.txt", NULL, &stream)},
      {"stream without a name", limpet_stream_open(reader, NULL, NULL, &stream)},
      {"stream without a place for it", limpet_stream_open(reader, "abc.txt", NULL, NULL)},
      {"read from no stream", limpet_stream_read(NULL, &count, 1, &size)},
      {"seek in no stream", limpet_stream_seek(NULL, 0, LIMPET_SEEK_SET, NULL)},
      {"size of no stream", limpet_stream_size(NULL, (int64_t*)&size)},
  };
  for (size_t i = 0; i < sizeof invalid / sizeof invalid[0]; ++i) {
    CHECK(invalid[i].status == LIMPET_INVALID_ARGUMENT, "%s: gave %d", invalid[i].what, (int)invalid[i].status);
  }
  /* Expects the message left by the size-of-no-stream call. */
  CHECK(strcmp(limpet_last_error_message(), "limpet_stream_size: stream is NULL") == 0, "the message is \"%s\"",
        limpet_last_error_message());

  CHECK_STATUS(limpet_stream_open(reader, "abc.txt", NULL, &stream), LIMPET_OK);
  if (stream != NULL) {
    uint8_t byte = 0;
    /* Null pointers are refused on a valid stream too. */
    CHECK_STATUS(limpet_stream_read(stream, NULL, 1, &size), LIMPET_INVALID_ARGUMENT);
    CHECK_STATUS(limpet_stream_read(stream, &byte, 1, NULL), LIMPET_INVALID_ARGUMENT);
    CHECK_STATUS(limpet_stream_size(stream, NULL), LIMPET_INVALID_ARGUMENT);
    CHECK_STATUS(limpet_stream_seek(stream, -1, LIMPET_SEEK_SET, NULL), LIMPET_INVALID_ARGUMENT);
    check_message(report, "a seek before the start", NULL);
    /* abc.txt has 3 bytes, so 4 before its end lies before the start. */
    CHECK_STATUS(limpet_stream_seek(stream, -4, LIMPET_SEEK_END, NULL), LIMPET_INVALID_ARGUMENT);
    /* 7 is none of the seek origins. */
    CHECK_STATUS(limpet_stream_seek(stream, 0, 7, NULL), LIMPET_INVALID_ARGUMENT);
    /* None of them moved it. */
    CHECK_STATUS(limpet_stream_read(stream, &byte, 1, &size), LIMPET_OK);
    /* The refused seeks left the position at 0, so the first byte "a" is read. */
    CHECK(size == 1 && byte == 'a', "after refused seeks: %zu bytes, '%c'", size, byte);
    limpet_stream_close(stream);
  }
  /* Closes the reader opened for the stat, invalid-argument and stream checks above. */
  limpet_reader_close(reader);
  return report->failures;
}
