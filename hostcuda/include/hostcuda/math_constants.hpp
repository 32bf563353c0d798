#pragma once
/// Host backend: the CUDA math constants (`math_constants.h`).
