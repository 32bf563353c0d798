// 4-D vectors and matrices.
#include <ruduravu3/cuvec4f.hpp>

namespace dudezoz {

namespace vf = vecfamily;

static_assert(vf::float_count<cuvec4f> == 4 && vf::float_count<cumat4f> == 16,
              "the element loops rely on the types holding nothing but their floats");

namespace {

template <class V>
VORCU_HD auto& component(V& v, const int& k) {
  return k == 1 ? v.y : k == 2 ? v.z : k == 3 ? v.w : v.x;
}

// The pair is folded first, so (4, 0) is dat[4] = element (0, 1). The fold is done in
// 64 bits so that no pair of ints can overflow into the valid range.
VORCU_HD int folded_index(const int& i, const int& j) {
  const long long k = static_cast<long long>(i) + 4LL * static_cast<long long>(j);
  return (k >= 0 && k < 16) ? static_cast<int>(k) : 0;
}

// Determinant of the 3x3 matrix left when `row` and `col` are removed, times
// (-1)^(row + col): the (row, col) cofactor of m.
VORCU_HD float cofactor(const cumat4f& m, int row, int col) {
  int r[3];
  int c[3];
  for (int k = 0, n = 0; k < 4; ++k)
    if (k != row) r[n++] = k;
  for (int k = 0, n = 0; k < 4; ++k)
    if (k != col) c[n++] = 4 * k;
  auto a = [&](int p, int q) { return m.dat[r[p] + c[q]]; };
  float d = a(0, 0) * a(1, 1) * a(2, 2);
  d += a(0, 1) * a(1, 2) * a(2, 0);
  d += a(0, 2) * a(1, 0) * a(2, 1);
  d -= a(0, 2) * a(1, 1) * a(2, 0);
  d -= a(0, 0) * a(1, 2) * a(2, 1);
  d -= a(0, 1) * a(1, 0) * a(2, 2);
  return (row + col) % 2 == 0 ? d : -d;
}

}  // namespace

VORCU_HD cuvec4f::cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
VORCU_HD cuvec4f::cuvec4f(const float& x, const float& y, const float& z, const float& w)
    : x(x), y(y), z(z), w(w) {}

VORCU_HD float& cuvec4f::operator[](const int& k) { return component(*this, k); }
VORCU_HD const float& cuvec4f::operator[](const int& k) const { return component(*this, k); }

VORCU_HD cuvec4f cuvec4f::operator+(const cuvec4f& b) { return vf::zip(*this, b, vf::add{}); }
VORCU_HD cuvec4f cuvec4f::operator-(const cuvec4f& b) { return vf::zip(*this, b, vf::subtract{}); }
VORCU_HD cuvec4f cuvec4f::operator*(const float& s) { return vf::map(*this, vf::scale{s}); }
VORCU_HD cuvec4f cuvec4f::operator/(const float& s) { return vf::map(*this, vf::divide{s}); }
VORCU_HD cuvec4f& cuvec4f::operator+=(const cuvec4f& b) { return *this = *this + b; }
VORCU_HD cuvec4f& cuvec4f::operator-=(const cuvec4f& b) { return *this = *this - b; }
VORCU_HD cuvec4f& cuvec4f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD cuvec4f& cuvec4f::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD cumat4f::cumat4f() : dat{} {}
VORCU_HD cumat4f::cumat4f(const float& m00, const float& m01, const float& m02, const float& m03,
                          const float& m10, const float& m11, const float& m12, const float& m13,
                          const float& m20, const float& m21, const float& m22, const float& m23,
                          const float& m30, const float& m31, const float& m32, const float& m33)
    : dat{m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33} {}
VORCU_HD cumat4f::cumat4f(const float* p) : dat{} {
  for (int k = 0; k < 16; ++k) dat[k] = p[k];
}

VORCU_HD float& cumat4f::operator[](const int& k) { return dat[vf::flat_index<16>(k)]; }
VORCU_HD const float& cumat4f::operator[](const int& k) const { return dat[vf::flat_index<16>(k)]; }
VORCU_HD float& cumat4f::operator()(const int& i, const int& j) { return dat[folded_index(i, j)]; }
VORCU_HD const float& cumat4f::operator()(const int& i, const int& j) const { return dat[folded_index(i, j)]; }
VORCU_HD float& cumat4f::at(const int& i, const int& j) { return (*this)(i, j); }
VORCU_HD const float& cumat4f::at(const int& i, const int& j) const { return (*this)(i, j); }

VORCU_HD cumat4f cumat4f::operator+(const cumat4f& b) { return vf::zip(*this, b, vf::add{}); }
VORCU_HD cumat4f cumat4f::operator-(const cumat4f& b) { return vf::zip(*this, b, vf::subtract{}); }
VORCU_HD cumat4f cumat4f::operator*(const float& s) { return vf::map(*this, vf::scale{s}); }
VORCU_HD cumat4f cumat4f::operator/(const float& s) { return vf::map(*this, vf::divide{s}); }
VORCU_HD cuvec4f cumat4f::operator*(const cuvec4f& v) { return vf::matvec<4>(*this, v); }
VORCU_HD cumat4f cumat4f::operator*(const cumat4f& b) { return vf::matmul<4>(*this, b); }
VORCU_HD cumat4f& cumat4f::operator+=(const cumat4f& b) { return *this = *this + b; }
VORCU_HD cumat4f& cumat4f::operator-=(const cumat4f& b) { return *this = *this - b; }
VORCU_HD cumat4f& cumat4f::operator*=(const float& s) { return *this = *this * s; }
// Unlike operator/, one reciprocal and sixteen products: may differ in the last bit.
VORCU_HD cumat4f& cumat4f::operator/=(const float& s) { return *this = *this * (1.0f / s); }
// The product is complete in a new value before it replaces this, so b may alias this.
VORCU_HD cumat4f& cumat4f::operator*=(const cumat4f& b) { return *this = *this * b; }

VORCU_HD float cumat4f::det() {
  // The 24 permutations (c0 c1 c2 c3) with their signs, grouped by c3; each term is
  // m(0,c0)*m(1,c1)*m(2,c2)*m(3,c3) multiplied left to right. The first term is positive
  // and starts the sum.
  struct leibniz_term {
    bool negative;
    int col[4];
  };
  constexpr leibniz_term terms[24] = {
      {false, {3, 2, 1, 0}}, {true, {2, 3, 1, 0}},  {true, {3, 1, 2, 0}},  {false, {1, 3, 2, 0}},
      {false, {2, 1, 3, 0}}, {true, {1, 2, 3, 0}},  {true, {3, 2, 0, 1}},  {false, {2, 3, 0, 1}},
      {false, {3, 0, 2, 1}}, {true, {0, 3, 2, 1}},  {true, {2, 0, 3, 1}},  {false, {0, 2, 3, 1}},
      {false, {3, 1, 0, 2}}, {true, {1, 3, 0, 2}},  {true, {3, 0, 1, 2}},  {false, {0, 3, 1, 2}},
      {false, {1, 0, 3, 2}}, {true, {0, 1, 3, 2}},  {true, {2, 1, 0, 3}},  {false, {1, 2, 0, 3}},
      {false, {2, 0, 1, 3}}, {true, {0, 2, 1, 3}},  {true, {1, 0, 2, 3}},  {false, {0, 1, 2, 3}},
  };
  auto product = [this](const leibniz_term& t) {
    return dat[4 * t.col[0]] * dat[1 + 4 * t.col[1]] * dat[2 + 4 * t.col[2]] * dat[3 + 4 * t.col[3]];
  };
  float d = product(terms[0]);
  for (int p = 1; p < 24; ++p) {
    const float t = product(terms[p]);
    d = terms[p].negative ? d - t : d + t;
  }
  return d;
}

VORCU_HD cumat4f cumat4f::transpose() { return vf::transpose<4>(*this); }

VORCU_HD cumat4f cumat4f::inverse() {
  const float d = det();
  const double wide = d;
  if (!(wide > 1e-7 || wide < -1e-7)) return vf::filled<cumat4f>(finf);
  const float q = 1.0f / d;
  cumat4f r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.dat[i + 4 * j] = cofactor(*this, j, i) * q;
  return r;
}

VORCU_HD cuvec4f operator-(const cuvec4f& a) { return vf::map(a, vf::negate{}); }
VORCU_HD cumat4f operator-(const cumat4f& a) { return vf::map(a, vf::negate{}); }

VORCU_HD float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return vf::dot(a, b); }
VORCU_HD float cuvec4f_norm(cuvec4f& a) { return vf::norm(a); }
VORCU_HD cuvec4f cuvec4f_normalize(cuvec4f& a) { return vf::normalize(a); }
VORCU_HD cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return vf::proj(a, b); }

}  // namespace dudezoz
