/* A C99 host of the library: includes talvo.h as a C program does, runs the
 * bundled example through one of the plain entries in the current directory
 * and compares the result table with the program's, byte for byte.
 *   capi_run checked|run|chr2 MAP PED RESULT EXPECTED
 * "checked" runs talvo_checked, "run" talvo_run with TALVO_INPUT_PEDIGREE,
 * "chr2" the same run over the markers of chromosome 2 (the selection's
 * fields, set from C) on talvo_default_threads() threads.
 * Exit status 0 when the run's status is 0 and the tables are equal. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "talvo.h"

/* Reads the whole of path into a malloc'd block; null when it cannot. */
static char* read_all(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  char* data;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return NULL;
  }
  data = (char*)malloc((size_t)*size + 1);
  if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

int main(int argc, char** argv) {
  double params[6];
  int status = -1;
  long got_size = 0, want_size = 0;
  char *got, *want;
  int same;
  if (argc != 6 || (strcmp(argv[1], "checked") != 0 && strcmp(argv[1], "run") != 0 &&
                    strcmp(argv[1], "chr2") != 0)) {
    fprintf(stderr, "usage: capi_run checked|run|chr2 MAP PED RESULT EXPECTED\n");
    return 2;
  }
  /* The program's defaults: variant 1, hom, ascending, 0.05, 1000 replicates. */
  if (!talvo_params_from_options(1, "hom", "ascending", 0.05, 1000, "none", params)) {
    fprintf(stderr, "talvo_params_from_options refused the defaults\n");
    return 1;
  }
  if (strcmp(argv[1], "checked") == 0) {
    char* files[3];
    files[0] = argv[2];
    files[1] = argv[3];
    files[2] = argv[4];
    talvo_checked(files, params, &status);
  } else {
    talvo_run_request request;
    memset(&request, 0, sizeof request);
    request.size = sizeof request;
    request.input = TALVO_INPUT_PEDIGREE;
    request.map_path = argv[2];
    request.ped_path = argv[3];
    request.result_path = argv[4];
    memcpy(request.params, params, sizeof params);
    if (strcmp(argv[1], "chr2") == 0) {
      request.chromosomes = "2";
      request.threads = talvo_default_threads();
      if (request.threads < 1 || request.threads > 4096) {
        fprintf(stderr, "talvo_default_threads gave %d\n", request.threads);
        return 1;
      }
    }
    status = talvo_run(&request);
  }
  if (status != 0) {
    fprintf(stderr, "%s: status %d\n", argv[1], status);
    return 1;
  }
  /* The generator state is C's too: the run's seeding has set the key. */
  if ((init_key[0] | init_key[1] | init_key[2] | init_key[3]) == 0 || ranf_arr_ptr == NULL) {
    fprintf(stderr, "%s: the generator state reads as unseeded from C\n", argv[1]);
    return 1;
  }
  got = read_all(argv[4], &got_size);
  want = read_all(argv[5], &want_size);
  if (got == NULL || want == NULL) {
    fprintf(stderr, "cannot read %s or %s\n", argv[4], argv[5]);
    return 1;
  }
  same = got_size == want_size && memcmp(got, want, (size_t)got_size) == 0;
  if (!same) {
    fprintf(stderr, "%s: %s (%ld bytes) differs from %s (%ld bytes)\n", argv[1], argv[4], got_size,
            argv[5], want_size);
  }
  free(got);
  free(want);
  return same ? 0 : 1;
}
