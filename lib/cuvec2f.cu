// 2-D vectors and matrices.
#include <ruduravu3/cuvec2f.hpp>

namespace dudezoz {

namespace vf = vecfamily;

static_assert(vf::float_count<cuvec2f> == 2 && vf::float_count<cumat2f> == 4,
              "the element loops rely on the types holding nothing but their floats");

namespace {

template <class V>
VORCU_HD auto& component(V& v, const int& k) {
  return k == 1 ? v.y : v.x;
}

}  // namespace

VORCU_HD cuvec2f::cuvec2f() : x(0.0f), y(0.0f) {}
VORCU_HD cuvec2f::cuvec2f(const float& x, const float& y) : x(x), y(y) {}

VORCU_HD float& cuvec2f::operator[](const int& k) { return component(*this, k); }
VORCU_HD const float& cuvec2f::operator[](const int& k) const { return component(*this, k); }

VORCU_HD cuvec2f cuvec2f::operator+(const cuvec2f& b) { return vf::zip(*this, b, vf::add{}); }
VORCU_HD cuvec2f cuvec2f::operator-(const cuvec2f& b) { return vf::zip(*this, b, vf::subtract{}); }
VORCU_HD cuvec2f cuvec2f::operator*(const float& s) { return vf::map(*this, vf::scale{s}); }
VORCU_HD cuvec2f cuvec2f::operator/(const float& s) { return vf::map(*this, vf::divide{s}); }
VORCU_HD cuvec2f& cuvec2f::operator+=(const cuvec2f& b) { return *this = *this + b; }
VORCU_HD cuvec2f& cuvec2f::operator-=(const cuvec2f& b) { return *this = *this - b; }
VORCU_HD cuvec2f& cuvec2f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD cuvec2f& cuvec2f::operator/=(const float& s) { return *this = *this / s; }

VORCU_HD cumat2f::cumat2f() : dat{} {}
VORCU_HD cumat2f::cumat2f(const float& a, const float& b, const float& c, const float& d)
    : dat{a, c, b, d} {}
VORCU_HD cumat2f::cumat2f(const float* p) : dat{} {
  for (int k = 0; k < 4; ++k) dat[k] = p[k];
}

VORCU_HD float& cumat2f::operator[](const int& k) { return dat[vf::flat_index<4>(k)]; }
VORCU_HD const float& cumat2f::operator[](const int& k) const { return dat[vf::flat_index<4>(k)]; }
VORCU_HD float& cumat2f::operator()(const int& i, const int& j) { return dat[vf::element_index<2>(i, j)]; }
VORCU_HD const float& cumat2f::operator()(const int& i, const int& j) const {
  return dat[vf::element_index<2>(i, j)];
}
VORCU_HD float& cumat2f::at(const int& i, const int& j) { return (*this)(i, j); }
VORCU_HD const float& cumat2f::at(const int& i, const int& j) const { return (*this)(i, j); }
VORCU_HD float* cumat2f::data() { return dat; }
VORCU_HD const float* cumat2f::data() const { return dat; }

VORCU_HD cumat2f cumat2f::operator+(const cumat2f& b) { return vf::zip(*this, b, vf::add{}); }
VORCU_HD cumat2f cumat2f::operator-(const cumat2f& b) { return vf::zip(*this, b, vf::subtract{}); }
VORCU_HD cumat2f cumat2f::operator*(const float& s) { return vf::map(*this, vf::scale{s}); }
VORCU_HD cumat2f cumat2f::operator/(const float& s) { return vf::map(*this, vf::divide{s}); }
VORCU_HD cuvec2f cumat2f::operator*(const cuvec2f& v) { return vf::matvec<2>(*this, v); }
VORCU_HD cumat2f cumat2f::operator*(const cumat2f& b) { return vf::matmul<2>(*this, b); }
VORCU_HD cumat2f& cumat2f::operator+=(const cumat2f& b) { return *this = *this + b; }
VORCU_HD cumat2f& cumat2f::operator-=(const cumat2f& b) { return *this = *this - b; }
VORCU_HD cumat2f& cumat2f::operator*=(const float& s) { return *this = *this * s; }
VORCU_HD cumat2f& cumat2f::operator/=(const float& s) { return *this = *this / s; }
// The product is complete in a new value before it replaces this, so b may alias this.
VORCU_HD cumat2f& cumat2f::operator*=(const cumat2f& b) { return *this = *this * b; }

VORCU_HD float cumat2f::det() {
  const cumat2f& m = *this;
  float d = 0.0f;
  d += m(0, 0) * m(1, 1);
  d -= m(0, 1) * m(1, 0);
  return d;
}

VORCU_HD cumat2f cumat2f::transpose() { return vf::transpose<2>(*this); }

VORCU_HD cumat2f cumat2f::inverse() {
  const float d = det();
  if (d == 0.0f) return vf::filled<cumat2f>(finf);
  const cumat2f& m = *this;
  return cumat2f(m(1, 1) / d, -m(0, 1) / d,
                 -m(1, 0) / d, m(0, 0) / d);
}

VORCU_HD cuvec2f operator-(const cuvec2f& a) { return vf::map(a, vf::negate{}); }
VORCU_HD cumat2f operator-(const cumat2f& a) { return vf::map(a, vf::negate{}); }

VORCU_HD float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return vf::dot(a, b); }
VORCU_HD float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return a.x * b.y - a.y * b.x; }
VORCU_HD float cuvec2f_norm(const cuvec2f& a) { return vf::norm(a); }
VORCU_HD cuvec2f cuvec2f_normalize(const cuvec2f& a) { return vf::normalize(a); }
VORCU_HD cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return vf::proj(a, b); }

VORCU_HD cumat2f cumat2f_rot_from_angle(const float& angle) {
  const float c = ::cosf(angle);
  const float s = ::sinf(angle);
  return cumat2f(c, -s,
                 s, c);
}

void test_cuvec2f_1() {}

}  // namespace dudezoz
