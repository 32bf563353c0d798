// SPDX-License-Identifier: Apache-2.0
// A launch, then an error on line 8: the diagnostic must name this file and line.
__global__ void k(int* p) { *p = 1; }

int main() {
  int* p = NULL;
  k<<<1, 1>>>(p);
  return undeclared_name;
}
