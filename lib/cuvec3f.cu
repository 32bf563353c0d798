// 3-D vectors and matrices.
#include <ruduravu3/cuvec3f.hpp>

namespace dudezoz {

namespace vf = vecfamily;

static_assert(vf::float_count<cuvec3f> == 3 && vf::float_count<cumat3f> == 9,
              "the element loops rely on the types holding nothing but their floats");

namespace {

template <class V>
VORCU_HD auto& component(V& v, const int& k) {
  return k == 1 ? v.y : k == 2 ? v.z : v.x;
}

}  // namespace

VORCU_HD cuvec3f::cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
VORCU_HD cuvec3f::cuvec3f(const float& x, const float& y, const float& z) : x(x), y(y), z(z) {}

VORCU_HD float& cuvec3f::operator[](const int& k) { return component(*this, k); }
VORCU_HD const float& cuvec3f::operator[](const int& k) const { return component(*this, k); }

VORCU_HD cuvec3f cuvec3f::operator+(const cuvec3f& b) { return vf::zip(*this, b, vf::add{}); }
VORCU_HD cuvec3f cuvec3f::operator-(const cuvec3f& b) { return vf::zip(*this, b, vf::subtract{}); }
VORCU_HD cuvec3f cuvec3f::operator*(const float& s) { return vf::map(*this, vf::scale{s}); }
VORCU_HD cuvec3f cuvec3f::operator/(const float& s) { return vf::map(*this, vf::divide{s}); }
VORCU_HD cuvec3f& cuvec3f::operator+=(const cuvec3f& b) { return *this = *this + b; }
VORCU_HD cuvec3f& cuvec3f::operator-=(const cuvec3f& b) { return *this = *this - b; }
VORCU_HD cuvec3f& cuvec3f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD cuvec3f& cuvec3f::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD cumat3f::cumat3f() : dat{} {}
VORCU_HD cumat3f::cumat3f(const float& m00, const float& m01, const float& m02,
                          const float& m10, const float& m11, const float& m12,
                          const float& m20, const float& m21, const float& m22)
    : dat{m00, m10, m20, m01, m11, m21, m02, m12, m22} {}
VORCU_HD cumat3f::cumat3f(const float* p) : dat{} {
  for (int k = 0; k < 9; ++k) dat[k] = p[k];
}

VORCU_HD float& cumat3f::operator[](const int& k) { return dat[vf::flat_index<9>(k)]; }
VORCU_HD const float& cumat3f::operator[](const int& k) const { return dat[vf::flat_index<9>(k)]; }
VORCU_HD float& cumat3f::operator()(const int& i, const int& j) { return dat[vf::element_index<3>(i, j)]; }
VORCU_HD const float& cumat3f::operator()(const int& i, const int& j) const {
  return dat[vf::element_index<3>(i, j)];
}
VORCU_HD float& cumat3f::at(const int& i, const int& j) { return (*this)(i, j); }
VORCU_HD const float& cumat3f::at(const int& i, const int& j) const { return (*this)(i, j); }
VORCU_HD float* cumat3f::data() { return dat; }
VORCU_HD const float* cumat3f::data() const { return dat; }

VORCU_HD cumat3f cumat3f::operator+(const cumat3f& b) { return vf::zip(*this, b, vf::add{}); }
VORCU_HD cumat3f cumat3f::operator-(const cumat3f& b) { return vf::zip(*this, b, vf::subtract{}); }
VORCU_HD cumat3f cumat3f::operator*(const float& s) { return vf::map(*this, vf::scale{s}); }
// One reciprocal and nine products: may differ from true division in the last bit.
VORCU_HD cumat3f cumat3f::operator/(const float& s) { return vf::map(*this, vf::scale{1.0f / s}); }
VORCU_HD cuvec3f cumat3f::operator*(const cuvec3f& v) { return vf::matvec<3>(*this, v); }
VORCU_HD cumat3f cumat3f::operator*(const cumat3f& b) { return vf::matmul<3>(*this, b); }
VORCU_HD cumat3f& cumat3f::operator+=(const cumat3f& b) { return *this = *this + b; }
VORCU_HD cumat3f& cumat3f::operator-=(const cumat3f& b) { return *this = *this - b; }
VORCU_HD cumat3f& cumat3f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD cumat3f& cumat3f::operator/=(const float& s) { return *this = *this / s; }
// The product is complete in a new value before it replaces this, so b may alias this.
VORCU_HD cumat3f& cumat3f::operator*=(const cumat3f& b) { return *this = *this * b; }

VORCU_HD float cumat3f::det() {
  const cumat3f& m = *this;
  float d = 0.0f;
  d += m(0, 0) * m(1, 1) * m(2, 2);
  d += m(0, 1) * m(1, 2) * m(2, 0);
  d += m(0, 2) * m(1, 0) * m(2, 1);
  d -= m(1, 1) * m(2, 0) * m(0, 2);
  d -= m(1, 2) * m(2, 1) * m(0, 0);
  d -= m(2, 2) * m(1, 0) * m(0, 1);
  return d;
}

VORCU_HD cumat3f cumat3f::transpose() { return vf::transpose<3>(*this); }

VORCU_HD cumat3f cumat3f::inverse() {
  const float d = det();
  if (d == 0.0f) return vf::filled<cumat3f>(finf);
  const float q = 1.0f / d;
  const cumat3f& m = *this;
  return cumat3f(
      (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) * q,
      -(m(0, 1) * m(2, 2) - m(0, 2) * m(2, 1)) * q,
      (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * q,
      -(m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) * q,
      (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * q,
      -(m(0, 0) * m(1, 2) - m(0, 2) * m(1, 0)) * q,
      (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) * q,
      -(m(0, 0) * m(2, 1) - m(0, 1) * m(2, 0)) * q,
      (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * q);
}

VORCU_HD cumat3f operator-(const cumat3f& a) { return vf::map(a, vf::negate{}); }

VORCU_HD float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return vf::dot(a, b); }
VORCU_HD cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
VORCU_HD float cuvec3f_norm(const cuvec3f& a) { return vf::norm(a); }
VORCU_HD cuvec3f cuvec3f_normalize(const cuvec3f& a) { return vf::normalize(a); }
VORCU_HD cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) { return vf::proj(a, b); }

VORCU_HD cumat3f hodge_dual(const cuvec3f& v) {
  return cumat3f(0.0f, v.z, -v.y,
                 -v.z, 0.0f, v.x,
                 v.y, -v.x, 0.0f);
}

VORCU_HD cuvec3f hodge_dual(const cumat3f& m) {
  return cuvec3f((m(1, 2) - m(2, 1)) * 0.5f, (m(2, 0) - m(0, 2)) * 0.5f, (m(0, 1) - m(1, 0)) * 0.5f);
}

VORCU_HD cumat3f cumat3f_eye() {
  return cumat3f(1.0f, 0.0f, 0.0f,
                 0.0f, 1.0f, 0.0f,
                 0.0f, 0.0f, 1.0f);
}

VORCU_HD cumat3f cumat3f_zeros() { return cumat3f(); }

// Built step by step so that each element is ((0 + sin*H) - cos*H^2) + (H^2 + I).
VORCU_HD cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
  cumat3f r = cumat3f_zeros();
  cumat3f h = hodge_dual(cuvec3f_normalize(axis));
  r += h * ::sinf(angle);
  h = h * h;
  r -= h * ::cosf(angle);
  r += h + cumat3f_eye();
  return r;
}

void test_cudavectf_logic1() {}

}  // namespace dudezoz
