/* SPDX-License-Identifier: Apache-2.0 */
/* A C program calling the runtime: devices, memory, copies, streams, events and error
 * codes, with a kernel launched by a function of the .cu file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "saxpy.h"

/* Counts mismatches found by expect and by the data checks in main; a count above zero becomes the
   failing exit status. */
static int failures = 0;

/* Compares both the code and the name the runtime gives it, so a right number with a wrong name
   also counts. A mismatch is reported and counted, and the program goes on to the next call. */
static void expect(cudaError_t got, cudaError_t wanted, const char* name, const char* what) {
  if (got != wanted || strcmp(cudaGetErrorName(got), name) != 0) {
    fprintf(stderr, "%s: got %d (%s), wanted %s\n", what, (int)got, cudaGetErrorName(got), name);
    ++failures;
  }
}

int main(void) {
  enum { n = 1000 };
  int count = 0;
  expect(cudaGetDeviceCount(&count), cudaSuccess, "cudaSuccess", "cudaGetDeviceCount");
  expect(cudaSetDevice(0), cudaSuccess, "cudaSuccess", "cudaSetDevice(0)");
  /* Devices are numbered from 0, so count is the first number out of range: with 2 devices, 0 and
     1 are valid and 2 is refused. */
  expect(cudaSetDevice(count), cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "cudaSetDevice(count)");
  expect(cudaGetLastError(), cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "cudaGetLastError");

  float x[n], y[n], back[n + 2];
  for (int i = 0; i < n; ++i) {
    x[i] = (float)i;
    y[i] = 1.0f;
  }
  float *dx = NULL, *dy = NULL;
  expect(cudaMalloc((void**)&dx, sizeof x), cudaSuccess, "cudaSuccess", "cudaMalloc x");
  expect(cudaMalloc((void**)&dy, sizeof y), cudaSuccess, "cudaSuccess", "cudaMalloc y");
  cudaStream_t stream;
  cudaEvent_t done;
  expect(cudaStreamCreate(&stream), cudaSuccess, "cudaSuccess", "cudaStreamCreate");
  expect(cudaEventCreate(&done), cudaSuccess, "cudaSuccess", "cudaEventCreate");
  expect(cudaMemcpyAsync(dx, x, sizeof x, cudaMemcpyHostToDevice, stream), cudaSuccess, "cudaSuccess", "copy x");
  expect(cudaMemcpy(dy, y, sizeof y, cudaMemcpyHostToDevice), cudaSuccess, "cudaSuccess", "copy y");
  /* launchSaxpy is given no stream, so the copy of x queued on this one must be finished before
     the launch. */
  expect(cudaStreamSynchronize(stream), cudaSuccess, "cudaSuccess", "cudaStreamSynchronize");
  expect(launchSaxpy(2.0f, dx, dy, n), cudaSuccess, "cudaSuccess", "launchSaxpy");
  expect(cudaEventRecord(done, stream), cudaSuccess, "cudaSuccess", "cudaEventRecord");
  expect(cudaEventSynchronize(done), cudaSuccess, "cudaSuccess", "cudaEventSynchronize");
  /* Sentinels around the destination: the copy writes exactly n floats. */
  back[0] = back[n + 1] = -7.0f;
  expect(cudaMemcpy(back + 1, dy, sizeof y, cudaMemcpyDeviceToHost), cudaSuccess, "cudaSuccess", "copy back");
  /* With a = 2 and y = 1, element i must be 2i + 1, up to 1999 for i = 999. A float holds these
     whole numbers exactly, so the comparison needs no tolerance. */
  for (int i = 0; i < n; ++i)
    if (back[i + 1] != 2.0f * i + 1.0f) ++failures;
  if (back[0] != -7.0f || back[n + 1] != -7.0f) ++failures;
  expect(cudaMemcpy(back, dy, sizeof y, (enum cudaMemcpyKind)9), cudaErrorInvalidMemcpyDirection,
         "cudaErrorInvalidMemcpyDirection", "a copy of no direction");
  /* Takes the error recorded by the deliberately wrong copy, so that it does not stay behind as
     the last error. */
  cudaGetLastError();
  expect(cudaEventDestroy(done), cudaSuccess, "cudaSuccess", "cudaEventDestroy");
  expect(cudaStreamDestroy(stream), cudaSuccess, "cudaSuccess", "cudaStreamDestroy");
  expect(cudaFree(dx), cudaSuccess, "cudaSuccess", "cudaFree x");
  expect(cudaFree(dy), cudaSuccess, "cudaSuccess", "cudaFree y");
  printf("%s\n", failures == 0 ? "Test PASSED" : "Test FAILED");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
