/* A C program built against an installed Limpet (scripts/test-install):
   reads the entry NAME of the files bound to its own executable, whole and
   as a stream, and checks both against the file it was bound from.

     read_with_c NAME FILE    exit 0 when the entry holds FILE's bytes */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limpet/limpet_c.h>

static int fail(const char* what) {
  fprintf(stderr, "read_with_c: %s: %s\n", what, limpet_last_error_message());
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_with_c NAME FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) return 2;
  static uint8_t expected[1 << 20];
  const size_t expected_size = fread(expected, 1, sizeof expected, file);
  fclose(file);

  limpet_reader* reader = NULL;
  if (limpet_reader_open(NULL, &reader) != LIMPET_OK) return fail("opening this program");
  limpet_entry_stat stat;
  if (limpet_stat(reader, argv[1], &stat) != LIMPET_OK) return fail("stat");
  if (stat.kind != LIMPET_KIND_FILE || stat.size != (int64_t)expected_size) {
    fprintf(stderr, "read_with_c: kind %d, size %lld, expected a file of %zu bytes\n", (int)stat.kind,
            (long long)stat.size, expected_size);
    return 1;
  }

  uint8_t* data = NULL;
  size_t size = 0;
  if (limpet_read_file(reader, argv[1], NULL, &data, &size) != LIMPET_OK) return fail("reading");
  const int same = size == expected_size && (size == 0 || memcmp(data, expected, size) == 0);
  limpet_free(data);
  if (!same) {
    fprintf(stderr, "read_with_c: %s holds other bytes than %s\n", argv[1], argv[2]);
    return 1;
  }

  limpet_stream* stream = NULL;
  if (limpet_stream_open(reader, argv[1], NULL, &stream) != LIMPET_OK) return fail("opening a stream");
  static uint8_t streamed[1 << 20];
  size_t done = 0, got = 0;
  do {
    if (limpet_stream_read(stream, streamed + done, 1000 < sizeof streamed - done ? 1000 : sizeof streamed - done,
                           &got) != LIMPET_OK) {
      return fail("reading the stream");
    }
    done += got;
  } while (got > 0 && done < sizeof streamed);
  limpet_stream_close(stream);
  limpet_reader_close(reader);
  if (done != expected_size || memcmp(streamed, expected, done) != 0) {
    fprintf(stderr, "read_with_c: the stream of %s gave other bytes than %s\n", argv[1], argv[2]);
    return 1;
  }
  printf("%s: %zu bytes, level %d\n", argv[1], size, (int)stat.level);
  return 0;
}
