/*
 * Fits a camera's DLT to known points by linear least squares, and finds a 3-D point from two to
 * four image rays. Triangulation first takes the points on the rays that lie closest together,
 * then averages them with weights from squared pixel errors. Two rays have a closed form, while
 * three and four share one template that solves a small linear system. Singular input shows up as
 * non-finite numbers, which the finite checks turn into -1 or null.
 */
#include "solver/triangulation.h"

#include "solver/camera.h"
#include "solver/image_set.h"
#include "solver/invert_matrix.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace {

bool finite(const VpPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double* allocate(std::size_t count) {
  void* p = std::malloc(count * sizeof(double));
  if (p == nullptr) VpAllocationFailed(count * sizeof(double));
  return static_cast<double*>(p);
}

// Squared pixel distance between the point's position and p seen through its camera.
double reprojectionError(const VpImagePoint& point, const VpPoint& p) {
  double x, y;
  point.camera->projectTo(p, &x, &y);
  double dx = point.x - x, dy = point.y - y;
  return dx * dx + dy * dy;
}

// The points on N rays with the least spread around their mean: the normal
// equations in t, eliminated in argument order without pivoting.
template <int N>
void leastSpreadPoints(VpPoint (&points)[N], const VpImagePoint* const (&images)[N]) {
  double a[N][N + 1];
  VpPoint originSum;
  for (int i = 0; i < N; ++i) originSum += images[i]->ray.origin;
  for (int i = 0; i < N; ++i) {
    const VpImage_t& ri = images[i]->ray;
    // Setting the derivative of the spread by t_i to zero gives (N - 1) t_i - sum of t_k (d_i .
    // d_k) = -d_i . (N o_i - sum of origins), with k other than i. The diagonal N - 1 holds only
    // for unit directions.
    for (int k = 0; k < N; ++k) a[i][k] = k == i ? N - 1.0 : -VpDot(ri.direction, images[k]->ray.direction);
    a[i][N] = -VpDot(ri.direction, N * ri.origin - originSum);
  }
  for (int p = 0; p < N; ++p)
    for (int i = p + 1; i < N; ++i) {
      // The first pivot is N - 1. A later one that reaches zero makes the points infinite or NaN,
      // which triangulate detects through their mean.
      double f = a[i][p] / a[p][p];
      for (int k = p; k <= N; ++k) a[i][k] -= f * a[p][k];
    }
  double t[N];
  for (int i = N - 1; i >= 0; --i) {
    double sum = a[i][N];
    for (int k = i + 1; k < N; ++k) sum -= a[i][k] * t[k];
    t[i] = sum / a[i][i];
  }
  for (int i = 0; i < N; ++i) points[i] = images[i]->ray.origin + t[i] * images[i]->ray.direction;
}

// Three or four rays: the first-stage points weighted by how badly their
// mean fits each camera.
template <int N>
int triangulate(VpPoint& out, const VpImagePoint* const (&images)[N]) {
  VpPoint points[N];
  leastSpreadPoints(points, images);
  VpPoint mean;
  for (const VpPoint& p : points) mean += p;
  mean = mean * (1.0 / N);
  if (!finite(mean)) {
    out = mean;
    return -1;
  }
  VpPoint weighted;
  double total = 0.0;
  for (int i = 0; i < N; ++i) {
    // The error in camera i weights the point on ray i: errors 1, 1 and 2 give weights 1/4, 1/4
    // and 1/2.
    double e = reprojectionError(*images[i], mean);
    weighted += e * points[i];
    total += e;
  }
  // Rays that meet: every error is 0 and the mean is the common point.
  out = total > 0.0 ? weighted * (1.0 / total) : mean;
  return finite(out) ? 0 : -1;
}

}  // namespace

double* VpComputeDlt(int n, const VpImagePoint* const* points, const VpPoint* const* positions) {
  // Each correspondence gives two equations for the 11 unknowns: five give only 10, six give 12.
  if (n < 6) return nullptr;
  double* storage = allocate(11 * 12);
  double* rows[11];
  for (int j = 0; j < 11; ++j) {
    rows[j] = storage + 12 * j;
    for (int k = 0; k < 12; ++k) rows[j][k] = 0.0;
  }
  for (int i = 0; i < n; ++i) {
    const VpPoint& w = *positions[i];
    // Pixel (300, 200) gives u = -44 and v = -56. The first row states u * (L9 x + L10 y + L11 z +
    // 1) = -(L1 x + L2 y + L3 z + 10 L4); the second does the same for v with L5 to L8.
    double u = 256.0 - points[i]->x, v = points[i]->y - 256.0;
    const double first[12] = {w.x, w.y, w.z, 10.0, 0.0, 0.0, 0.0, 0.0, u * w.x, u * w.y, u * w.z, -u};
    const double second[12] = {0.0, 0.0, 0.0, 0.0, w.x, w.y, w.z, 10.0, v * w.x, v * w.y, v * w.z, -v};
    for (const double* row : {first, second})
      for (int j = 0; j < 11; ++j)
        for (int k = 0; k < 12; ++k) rows[j][k] += row[j] * row[k];
  }
  double** inverse = VpInvertMatrixUnpivoted(rows, 11);
  double* dlt = allocate(11);
  bool ok = true;
  for (int j = 0; j < 11; ++j) {
    double sum = 0.0;
    for (int k = 0; k < 11; ++k) sum += inverse[j][k] * rows[k][11];
    dlt[j] = sum;
    ok = ok && std::isfinite(sum);
  }
  for (int j = 0; j < 11; ++j) std::free(inverse[j]);
  std::free(inverse);
  std::free(storage);
  if (!ok) {
    std::free(dlt);
    return nullptr;
  }
  return dlt;
}

int VpTriangulate2(VpPoint& out, const VpImagePoint& a, const VpImagePoint& b) {
  const VpImage_t& ra = a.ray;
  const VpImage_t& rb = b.ray;
  VpPoint delta = ra.origin - rb.origin;
  double c = VpDot(ra.direction, rb.direction);
  // Makes pa - pb perpendicular to both unit directions; parallel rays with c * c = 1 divide by
  // zero. A ray along x from the origin and one along y from (2, 3, 1) give tb = -3 and ta = 2.
  double tb = (VpDot(rb.direction, delta) - c * VpDot(ra.direction, delta)) / (1.0 - c * c);
  double ta = c * tb - VpDot(ra.direction, delta);
  VpPoint pa = ra.origin + ta * ra.direction;
  VpPoint pb = rb.origin + tb * rb.direction;
  if (!finite(pa) || !finite(pb)) {
    out = pa;
    return -1;
  }
  // Each point is judged in the other ray's camera. With ea = 1 and eb = 3 the result lies three
  // quarters of the way from pa to pb.
  double ea = reprojectionError(a, pb);
  double eb = reprojectionError(b, pa);
  // Rays that meet: both errors are 0 and P_A is the meeting point.
  out = ea + eb > 0.0 ? pa + (pb - pa) * (eb / (ea + eb)) : pa;
  return finite(out) ? 0 : -1;
}

int VpTriangulate3(VpPoint& out, const VpImagePoint& a, const VpImagePoint& b, const VpImagePoint& c) {
  const VpImagePoint* const images[3] = {&a, &b, &c};
  return triangulate<3>(out, images);
}

int VpTriangulate4(VpPoint& out, const VpImagePoint& a, const VpImagePoint& b, const VpImagePoint& c,
                   const VpImagePoint& d) {
  const VpImagePoint* const images[4] = {&a, &b, &c, &d};
  return triangulate<4>(out, images);
}
