#include "platform/cloth.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "platform/device.h"
#include "platform/runtime/cloth_lanes.h"

namespace kv::cloth {
namespace {

constexpr int kMaxSide = 512;
constexpr int kMaxSubsteps = 64;
constexpr int kMaxIterations = 16;
// Below this squared length a link has no direction to push along.
constexpr float kMinLength2 = 1e-18f;
// The tether length of a particle without a tether: no cloth gets that far.
constexpr float kUntethered = 1e30f;
// The gust field is sampled on a coarse lattice over the cloth and blended in between: gusts are
// larger than a particle's spacing, and the lattice keeps the noise off the per-particle cost.
constexpr int kWindLattice = 6;
// A particle's share of the rest area below which it counts as having none (a collapsed rest shape).
constexpr float kMinArea = 1e-12f;
// Room after the particles' positions for a group of four cells' corners that reach past the end.
constexpr int kLanePad = 8;
// The side tethers' slack over their rest length: enough for the cloth to shear as its shear links
// let it, and to swing when its pins move sideways, before they hold.
constexpr float kSideSlack = 1.005f;
// A chain whose links are all within this share of their rest length after its first linearised step
// is left as it is; one with a link further off takes a second step from where the first left it.
constexpr float kChainTolerance = 1e-3f;
// The most a structural link's ends may move against each other in one substep, as a share of its
// rest length, judged from their velocities at the start of the step; a step that would move them
// further takes more substeps, up to kMaxSubstepFactor times the settings' count. A tenth still let
// the edge columns of a 96 x 96 towel in the breeze shear by 10 %.
constexpr float kMaxRelativeMotion = 0.05f;
constexpr int kMaxSubstepFactor = 4;
// How near two particles that are not grid neighbours may come, as a share of the shortest link.
constexpr float kSelfDistance = 0.6f;
// Particles this many rows or columns apart or nearer are held apart by their links, not by
// self-collision.
constexpr int kSelfNeighbours = 2;

bool IsFinite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float Distance(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Each step can be undone (a shift folded in by xor, a multiplication by an odd number), so
// different inputs never collide. Zero maps to zero.
uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// A value in [-1, 1] for a key and a lattice time.
float HashValue(uint32_t key, int64_t k) {
  // The high half of k is mixed before the low half is folded in, so both halves of a 64-bit
  // lattice time affect the result. Negative times work too, through their unsigned bits.
  const uint32_t h = Mix(key ^ Mix(static_cast<uint32_t>(k) ^ Mix(static_cast<uint32_t>(k >> 32))));
  // Scales the full 32-bit range: h = 0 gives -1 and the largest h gives 1.
  return static_cast<float>(h) * (2.f / 4294967295.f) - 1.f;
}

// Smooth value noise in space and time: a random value at each integer lattice point, eased in
// between along all three axes.
float Noise3(uint32_t key, float x, float y, double t) {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const double ft0 = std::floor(t);
  const auto ix = static_cast<int64_t>(fx0), iy = static_cast<int64_t>(fy0), it = static_cast<int64_t>(ft0);
  auto ease = [](float f) { return f * f * (3 - 2 * f); };
  const float sx = ease(x - fx0), sy = ease(y - fy0), st = ease(static_cast<float>(t - ft0));
  float corner[8];
  for (int k = 0; k < 8; ++k) {
    const uint32_t kx = Mix(key ^ static_cast<uint32_t>(ix + (k & 1)) * 0x85ebca6bU);
    corner[k] = HashValue(kx ^ static_cast<uint32_t>(iy + ((k >> 1) & 1)) * 0xc2b2ae35U, it + (k >> 2));
  }
  auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
  const float a = lerp(lerp(corner[0], corner[1], sx), lerp(corner[2], corner[3], sx), sy);
  const float b = lerp(lerp(corner[4], corner[5], sx), lerp(corner[6], corner[7], sx), sy);
  return lerp(a, b, st);
}

Status CheckSettings(const Settings& s) {
  if (s.columns < 2 || s.rows < 2 || s.columns > kMaxSide || s.rows > kMaxSide) {
    return Error("cloth grid " + std::to_string(s.columns) + " x " + std::to_string(s.rows) +
                 " must be 2 to " + std::to_string(kMaxSide) + " particles a side");
  }
  auto non_negative = [](float v) { return std::isfinite(v) && v >= 0; };
  if (!non_negative(s.stretch_compliance) || !non_negative(s.shear_compliance) ||
      !non_negative(s.bend_compliance) || !non_negative(s.damping) || !non_negative(s.air_density) ||
      !non_negative(s.drag_coefficient) || !non_negative(s.lift_coefficient)) {
    return Error("cloth compliances, damping, air density and coefficients must be finite and not negative");
  }
  if (!(std::isfinite(s.area_density) && s.area_density > 0)) {
    return Error("cloth area density must be positive");
  }
  if (!(std::isfinite(s.max_step) && s.max_step > 0) || !(std::isfinite(s.max_speed) && s.max_speed > 0)) {
    return Error("cloth step and speed limits must be positive");
  }
  if (!IsFinite(s.gravity)) return Error("cloth gravity must be finite");
  return {};
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------------

Status ClothSolver::Init(const Settings& settings, std::span<const Vec3> rest) {
  count_ = 0;
  KV_TRY(CheckSettings(settings));
  settings_ = settings;
  settings_.substeps = std::clamp(settings.substeps, 1, kMaxSubsteps);
  settings_.iterations = std::clamp(settings.iterations, 1, kMaxIterations);
  settings_.pinned_rows = std::clamp(settings.pinned_rows, 0, settings.rows);
  const int n = settings_.columns * settings_.rows;
  auto resize = [n](auto&... arrays) { (arrays.assign(static_cast<size_t>(n), 0.f), ...); };
  resize(vx_, vy_, vz_, ax_, ay_, az_, nx_, ny_, nz_, ux_, uy_, uz_, fx_, fy_, fz_, free_, inv_mass_, mass_);
  // Positions and the air's relative velocity (kept in ox_) have room for a group of four past the
  // last particle, so the air's loop reads whole groups at the end of the last row.
  for (auto* a : {&px_, &py_, &pz_, &ox_, &oy_, &oz_}) a->assign(static_cast<size_t>(n + kLanePad), 0.f);
  for (auto* a : {&chain_nx_, &chain_ny_, &chain_nz_, &chain_d_, &chain_c_})
    a->assign(static_cast<size_t>(n), 0.f);
  pinned_.assign(static_cast<size_t>(n), 0);
  grid_row_.resize(static_cast<size_t>(n));
  grid_column_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    grid_row_[static_cast<size_t>(i)] = static_cast<int16_t>(i / settings_.columns);
    grid_column_[static_cast<size_t>(i)] = static_cast<int16_t>(i % settings_.columns);
  }
  release_at_.clear();
  rolled_rows_ = 0;
  windy_ = false;
  count_ = n;
  for (int r = 0; r < settings_.rows; ++r) {
    for (int c = 0; c < settings_.columns; ++c) {
      const auto i = static_cast<size_t>(r * settings_.columns + c);
      pinned_[i] = r >= settings_.rows - settings_.pinned_rows ? 1 : 0;
      free_[i] = pinned_[i] ? 0.f : 1.f;
    }
  }
  if (Status st = SetRestPositions(rest); !st) {
    count_ = 0;
    return st;
  }
  ComputeMasses();
  BuildLinks();
  Reset();
  time_ = 0;
  recoveries_ = 0;
  return {};
}

// Each particle weighs the density × a third of the rest area of every triangle it is a corner of.
void ClothSolver::ComputeMasses() {
  const int cols = settings_.columns, rows = settings_.rows;
  std::fill(mass_.begin(), mass_.end(), 0.f);
  auto area = [this](size_t a, size_t b, size_t c) {
    const Vec3 &p = rest_[a], &q = rest_[b], &r = rest_[c];
    const float ex = q.x - p.x, ey = q.y - p.y, ez = q.z - p.z, fx = r.x - p.x, fy = r.y - p.y,
                fz = r.z - p.z;
    const float x = ey * fz - ez * fy, y = ez * fx - ex * fz, z = ex * fy - ey * fx;
    return 0.5f * std::sqrt(x * x + y * y + z * z);
  };
  double total = 0;
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c = 0; c + 1 < cols; ++c) {
      const auto v = static_cast<size_t>(r * cols + c), up = v + static_cast<size_t>(cols);
      const size_t triangles[2][3] = {{up, v + 1, v}, {up, up + 1, v + 1}};
      for (const auto& t : triangles) {
        const float share = area(t[0], t[1], t[2]) / 3;
        total += 3 * share;
        for (size_t k : t) mass_[k] += share;
      }
    }
  }
  // A rest shape without area (collapsed to a point or a line) still needs a mass to move: an even
  // share of a tiny patch.
  const float fallback = static_cast<float>(std::max(total, 1e-6) / count_);
  for (size_t i = 0; i < mass_.size(); ++i) {
    const float a = mass_[i] > kMinArea ? mass_[i] : fallback;
    mass_[i] = a * settings_.area_density;
    inv_mass_[i] = free_[i] / mass_[i];
  }
}

Status ClothSolver::SetRestPositions(std::span<const Vec3> rest) {
  if (count_ == 0) return Error("cloth is not set up");
  const int cols = settings_.columns, rows = settings_.rows;
  if (rest.empty()) {
    if (!(std::isfinite(settings_.width) && std::isfinite(settings_.height))) {
      return Error("cloth size must be finite");
    }
    rest_.resize(static_cast<size_t>(count_));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        rest_[static_cast<size_t>(r * cols + c)] = {
            settings_.width * (static_cast<float>(c) / static_cast<float>(cols - 1) - 0.5f),
            settings_.height * (static_cast<float>(r) / static_cast<float>(rows - 1) - 0.5f), 0};
      }
    }
  } else {
    if (rest.size() != static_cast<size_t>(count_)) {
      return Error("cloth rest positions: " + std::to_string(rest.size()) + " for " + std::to_string(count_) +
                   " particles");
    }
    if (!std::all_of(rest.begin(), rest.end(), [](const Vec3& v) { return IsFinite(v); })) {
      return Error("cloth rest positions must be finite");
    }
    rest_.assign(rest.begin(), rest.end());
  }
  for (int i = 0; i < count_; ++i) {
    if (pinned_[static_cast<size_t>(i)]) {
      const Vec3& p = rest_[static_cast<size_t>(i)];
      px_[static_cast<size_t>(i)] = p.x;
      py_[static_cast<size_t>(i)] = p.y;
      pz_[static_cast<size_t>(i)] = p.z;
    }
  }
  MeasureTethers();
  return {};
}

void ClothSolver::BuildLinks() {
  const int cols = settings_.columns, rows = settings_.rows;
  families_ = {{-1, 0, kStretch, {}, {}, {}},
               {0, 1, kStretch, {}, {}, {}},
               {-1, 1, kShear, {}, {}, {}},
               {-1, -1, kShear, {}, {}, {}}};
  for (Family& f : families_) {
    f.rest.assign(static_cast<size_t>(count_), 0.f);
    f.scale.assign(static_cast<size_t>(count_), 1.f);
    f.lambda.assign(static_cast<size_t>(count_), 0.f);
    for (int r = -f.dr; r < rows; ++r) {
      for (int c = std::max(0, -f.dc); c < cols - std::max(0, f.dc); ++c) {
        const auto a = static_cast<size_t>(r * cols + c),
                   b = static_cast<size_t>((r + f.dr) * cols + c + f.dc);
        f.rest[a] = Distance(rest_[a], rest_[b]);
        // The area a link stands for: about one particle's share, the mean of its ends'.
        const float area = 0.5f * (mass_[a] + mass_[b]) / settings_.area_density;
        if (area > kMinArea) f.scale[a] = f.rest[a] * f.rest[a] / area;
      }
    }
  }
  // Bend lines, each through a particle and its two neighbours down the column or along the row.
  bends_[0].step = cols;
  bends_[1].step = 1;
  for (int k = 0; k < 2; ++k) {
    BendLine& b = bends_[k];
    b.rest.assign(static_cast<size_t>(count_), 0.f);
    b.scale.assign(static_cast<size_t>(count_), 1.f);
    b.lambda.assign(static_cast<size_t>(count_), 0.f);
    for (auto* g : {&b.gm, &b.ga, &b.gz}) g->assign(static_cast<size_t>(count_), 0.f);
    b.flat = true;
    if (!settings_.bending) continue;
    for (int r = k == 0 ? 1 : 0; r < (k == 0 ? rows - 1 : rows); ++r) {
      for (int c = k == 1 ? 1 : 0; c < (k == 1 ? cols - 1 : cols); ++c) {
        const auto m = static_cast<size_t>(r * cols + c), a = m + static_cast<size_t>(b.step),
                   z = m - static_cast<size_t>(b.step);
        const Vec3 mid = {0.5f * (rest_[a].x + rest_[z].x), 0.5f * (rest_[a].y + rest_[z].y),
                          0.5f * (rest_[a].z + rest_[z].z)};
        const float l1 = Distance(rest_[m], rest_[a]), l2 = Distance(rest_[m], rest_[z]);
        // A line bent by less than float rounding is straight.
        const float bend = Distance(rest_[m], mid);
        b.rest[m] = bend > 1e-5f * std::max(l1, l2) ? bend : 0.f;
        if (b.rest[m] > 0) b.flat = false;
        const float area = mass_[m] / settings_.area_density;
        if (area > kMinArea) b.scale[m] = l1 * l1 * l2 * l2 / (4 * area);
      }
    }
  }
  // The nearest two particles may come: a share of the shortest structural link (none in a rest
  // shape that has collapsed).
  float shortest = INFINITY;
  for (int k = 0; k < kStructuralFamilies; ++k) {
    for (float l : families_[static_cast<size_t>(k)].rest) {
      if (l > 0) shortest = std::min(shortest, l);
    }
  }
  const bool fine = std::max(cols, rows) >= settings_.self_collision_side;
  self_distance_ = fine && std::isfinite(shortest) && shortest > 1e-6f ? kSelfDistance * shortest : 0;
}

void ClothSolver::MeasureTethers() {
  tethers_.clear();
  tether_anchor_.resize(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) tether_anchor_[static_cast<size_t>(i)] = i;
  tether_length_.assign(static_cast<size_t>(count_), kUntethered);
  for (int k = 0; k < 2; ++k) {
    side_anchor_[k] = tether_anchor_;
    side_length_[k].assign(static_cast<size_t>(count_), kUntethered);
  }
  if (!settings_.tethers) return;
  std::vector<int32_t> pins;
  for (int i = 0; i < count_; ++i) {
    if (pinned_[static_cast<size_t>(i)]) pins.push_back(i);
  }
  if (pins.empty()) return;
  for (int i = 0; i < count_; ++i) {
    if (pinned_[static_cast<size_t>(i)]) continue;
    const Vec3& p = rest_[static_cast<size_t>(i)];
    int32_t best = pins.front();
    float best_d = INFINITY;
    for (int32_t pin : pins) {
      const float d = Distance(p, rest_[static_cast<size_t>(pin)]);
      if (d < best_d) {
        best_d = d;
        best = pin;
      }
    }
    tethers_.push_back({i, best, best_d});
    tether_anchor_[static_cast<size_t>(i)] = best;
    tether_length_[static_cast<size_t>(i)] = best_d;
  }
  // Side tethers: each free particle also to the pins along the grid's two diagonals up from it (as
  // many columns to each side as it is rows below the lowest pinned row, or the edge's pin), where
  // its shear links point. They carry a sideways load (a wind along the cloth) to the pins at once,
  // as the tether above carries a downward one.
  const int cols = settings_.columns, top = settings_.rows - settings_.pinned_rows;
  if (settings_.pinned_rows == 0) return;
  for (int r = 0; r < top; ++r) {
    for (int c = 0; c < cols; ++c) {
      const auto i = static_cast<size_t>(r * cols + c);
      for (int k = 0; k < 2; ++k) {
        const int ac = std::clamp(k == 0 ? c - (top - r) : c + (top - r), 0, cols - 1);
        if (ac == c) continue;
        const int anchor = top * cols + ac;
        side_anchor_[k][i] = anchor;
        side_length_[k][i] = kSideSlack * Distance(rest_[i], rest_[static_cast<size_t>(anchor)]);
      }
    }
  }
}

// A scale of 1 allows exactly the rest distance to the anchor. The floor keeps the limit from
// reaching zero or going negative, and a value that isn't finite leaves the previous scale in
// force.
void ClothSolver::SetTetherScale(float scale) {
  tether_scale_ = std::isfinite(scale) ? std::max(scale, 1e-3f) : tether_scale_;
}

Status ClothSolver::SetPositions(std::span<const Vec3> positions) {
  if (count_ == 0) return Error("cloth is not set up");
  if (positions.size() != static_cast<size_t>(count_)) {
    return Error("cloth positions: " + std::to_string(positions.size()) + " for " + std::to_string(count_) +
                 " particles");
  }
  if (!std::all_of(positions.begin(), positions.end(), [](const Vec3& v) { return IsFinite(v); })) {
    return Error("cloth positions must be finite");
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    if (pinned_[i]) continue;
    px_[i] = positions[i].x;
    py_[i] = positions[i].y;
    pz_[i] = positions[i].z;
  }
  std::fill(vx_.begin(), vx_.end(), 0.f);
  std::fill(vy_.begin(), vy_.end(), 0.f);
  std::fill(vz_.begin(), vz_.end(), 0.f);
  ComputeNormals();
  return {};
}

void ClothSolver::Reset() {
  release_at_.clear();
  rolled_rows_ = 0;
  for (size_t i = 0; i < rest_.size(); ++i) {
    free_[i] = pinned_[i] ? 0.f : 1.f;
    if (!mass_.empty() && mass_[i] > 0) inv_mass_[i] = free_[i] / mass_[i];
  }
  for (size_t i = 0; i < rest_.size(); ++i) {
    px_[i] = rest_[i].x;
    py_[i] = rest_[i].y;
    pz_[i] = rest_[i].z;
  }
  std::fill(vx_.begin(), vx_.end(), 0.f);
  std::fill(vy_.begin(), vy_.end(), 0.f);
  std::fill(vz_.begin(), vz_.end(), 0.f);
  ComputeNormals();
}

// ---- Stepping -------------------------------------------------------------------------------

void ClothSolver::SetGravity(Vec3 gravity) {
  if (IsFinite(gravity)) settings_.gravity = gravity;
}

bool ClothSolver::MoveFrame(const Mat4& t, float dt) {
  if (count_ == 0 || !(std::isfinite(dt) && dt > 0)) return false;
  for (float v : t.m) {
    if (!std::isfinite(v)) return false;
  }
  // How fast the cloth's pinned edge went: a jump faster than any particle may move is a teleport
  // (the target found somewhere else), which the cloth follows as it is.
  float fastest = 0;
  for (int i = 0; i < count_; ++i) {
    if (!pinned_[static_cast<size_t>(i)]) continue;
    const Vec3 p = position(i), q = t.Point(p);
    fastest = std::max(fastest, Distance(p, q));
  }
  if (fastest > settings_.max_speed * dt) return false;
  // An object that stayed put (the common case) moves nothing.
  const Mat4 identity;
  if (std::equal(t.m, t.m + 16, identity.m)) return true;
  const float* m = t.m;
  float* __restrict px = px_.data();
  float* __restrict py = py_.data();
  float* __restrict pz = pz_.data();
  float* __restrict vx = vx_.data();
  float* __restrict vy = vy_.data();
  float* __restrict vz = vz_.data();
  const float* __restrict w = free_.data();
  for (size_t i = 0; i < static_cast<size_t>(count_); ++i) {
    // Free particles (w = 1) go through the matrix; the others keep what they have.
    const float x = px[i], y = py[i], z = pz[i], a = vx[i], b = vy[i], c = vz[i];
    const bool moves = w[i] != 0;
    px[i] = moves ? m[0] * x + m[4] * y + m[8] * z + m[12] : x;
    py[i] = moves ? m[1] * x + m[5] * y + m[9] * z + m[13] : y;
    pz[i] = moves ? m[2] * x + m[6] * y + m[10] * z + m[14] : z;
    vx[i] = moves ? m[0] * a + m[4] * b + m[8] * c : a;
    vy[i] = moves ? m[1] * a + m[5] * b + m[9] * c : b;
    vz[i] = moves ? m[2] * a + m[6] * b + m[10] * c : c;
  }
  return true;
}

void ClothSolver::RollUp(float seconds) {
  if (count_ == 0) return;
  const int cols = settings_.columns, rows = settings_.rows;
  const int top = rows - settings_.pinned_rows;  // the first pinned row; rows below it are free
  if (top <= 0 || top >= rows) return;
  seconds = std::isfinite(seconds) ? std::max(seconds, 0.f) : 0.f;
  // Each column winds onto a spiral in front of its top pin (on the side the normals face): it starts
  // down along the cloth, curls forwards and round, each turn a little further out, so the bottom
  // edge ends outermost and comes off first.
  float spacing = INFINITY;
  for (int c = 0; c < cols; ++c) {
    spacing = std::min(spacing, Distance(rest_[static_cast<size_t>((top - 1) * cols + c)],
                                         rest_[static_cast<size_t>(top * cols + c)]));
  }
  const float height = Distance(rest_[static_cast<size_t>(0)], rest_[static_cast<size_t>(top * cols)]);
  const float core = std::max(0.04f * height, 2 * spacing), layer = 0.5f * spacing;
  constexpr float kTwoPi = 6.2831853f;
  for (int c = 0; c < cols; ++c) {
    const auto pin = static_cast<size_t>(top * cols + c);
    const Vec3 p = rest_[pin];
    Vec3 down = {rest_[pin - static_cast<size_t>(cols)].x - p.x,
                 rest_[pin - static_cast<size_t>(cols)].y - p.y,
                 rest_[pin - static_cast<size_t>(cols)].z - p.z};
    const float dl = std::sqrt(down.x * down.x + down.y * down.y + down.z * down.z);
    if (dl > 0) down = {down.x / dl, down.y / dl, down.z / dl};
    Vec3 front = {nx_[pin], ny_[pin], nz_[pin]};
    // Keep the front square to the way down.
    const float along = front.x * down.x + front.y * down.y + front.z * down.z;
    front = {front.x - along * down.x, front.y - along * down.y, front.z - along * down.z};
    const float fl = std::sqrt(front.x * front.x + front.y * front.y + front.z * front.z);
    front = fl > 1e-6f ? Vec3{front.x / fl, front.y / fl, front.z / fl} : Vec3{0, 0, -1};
    float arc = 0, angle = 0;
    for (int r = top - 1; r >= 0; --r) {
      const auto i = static_cast<size_t>(r * cols + c);
      arc += Distance(rest_[i], rest_[i + static_cast<size_t>(cols)]);
      // Along the spiral by the link's length: the angle grows by arc ÷ the radius there.
      const float radius = core + layer * angle / kTwoPi;
      angle = arc / radius;
      const float rr = core + layer * angle / kTwoPi;
      const float sn = std::sin(angle), cs = std::cos(angle);
      // The spiral's centre sits `core` in front of the pin; angle 0 is the pin itself.
      const float k_front = core - rr * cs, k_down = rr * sn;
      px_[i] = p.x + k_front * front.x + k_down * down.x;
      py_[i] = p.y + k_front * front.y + k_down * down.y;
      pz_[i] = p.z + k_front * front.z + k_down * down.z;
      vx_[i] = vy_[i] = vz_[i] = 0;
      free_[i] = 0;
      inv_mass_[i] = 0;
    }
  }
  release_at_.assign(static_cast<size_t>(top), time_);
  for (int r = 0; r < top; ++r) {
    release_at_[static_cast<size_t>(r)] =
        time_ + seconds * (top > 1 ? static_cast<double>(r) / (top - 1) : 0.0);
  }
  rolled_rows_ = top;
  ReleaseRolledRows();
  ComputeNormals();
}

// The rows whose time has come come off the roll, bottom first.
void ClothSolver::ReleaseRolledRows() {
  const int cols = settings_.columns;
  const int first_held = static_cast<int>(release_at_.size()) - rolled_rows_;
  int r = first_held;
  while (rolled_rows_ > 0 && release_at_[static_cast<size_t>(r)] <= time_ + 1e-9) {
    for (int c = 0; c < cols; ++c) {
      const auto i = static_cast<size_t>(r * cols + c);
      free_[i] = 1;
      inv_mass_[i] = 1 / mass_[i];
    }
    --rolled_rows_;
    ++r;
  }
}

void ClothSolver::Step(float dt, std::span<const Wind> winds) {
  if (count_ == 0 || !std::isfinite(dt) || dt <= 0) return;
  dt = std::min(dt, settings_.max_step);
  if (rolled_rows_ > 0) ReleaseRolledRows();
  ComputeWind(winds);
  const int substeps = SubstepsFor(dt);
  const float h = dt / static_cast<float>(substeps);
  if (settings_.bending && settings_.iterations == 1) PrepareBends(h);
  for (int s = 0; s < substeps; ++s) {
    // Pairs found once a step go stale: a flapping corner crosses the search radius within it.
    FindSelfPairs();
    Substep(h);
  }
  time_ += dt;
  if (!Finite()) {
    // Nothing above should let a value run away, but a cloth that did is put back rather than drawn.
    ++recoveries_;
    Reset();
    return;
  }
  ComputeNormals();
}

// Enough substeps that no structural link's ends move against each other by more than
// kMaxRelativeMotion of its length in one, at their velocities now.
int ClothSolver::SubstepsFor(float dt) const {
  const int cols = settings_.columns;
  float worst = 0;  // the largest (relative speed ÷ rest length)², per second²
  for (int k = 0; k < kStructuralFamilies; ++k) {
    const Family& f = families_[static_cast<size_t>(k)];
    const int offset = f.dr * cols + f.dc;
    for (int r = -f.dr; r < settings_.rows; ++r) {
      const int row = r * cols;
      for (int c = 0; c < cols - f.dc; ++c) {
        const auto a = static_cast<size_t>(row + c), b = static_cast<size_t>(row + c + offset);
        const float dx = vx_[a] - vx_[b], dy = vy_[a] - vy_[b], dz = vz_[a] - vz_[b];
        const float rest = f.rest[a];
        if (rest > 0) worst = std::max(worst, (dx * dx + dy * dy + dz * dz) / (rest * rest));
      }
    }
  }
  const float needed = std::sqrt(worst) * dt / kMaxRelativeMotion;
  const int most = std::min(kMaxSubstepFactor * settings_.substeps, kMaxSubsteps);
  if (!(needed < static_cast<float>(most))) return std::isfinite(needed) ? most : settings_.substeps;
  return std::max(settings_.substeps, static_cast<int>(std::ceil(needed)));
}

// The air's velocity at each particle: the winds' sum with their gusts, a smooth noise over the
// cloth's rest area that travels with each wind's velocity along the cloth and changes as it goes.
void ClothSolver::ComputeWind(std::span<const Wind> winds) {
  const auto n = static_cast<size_t>(count_);
  const int cols = settings_.columns, rows = settings_.rows;
  windy_ = false;
  Vec3 lattice[kWindLattice * kWindLattice] = {};
  // The lattice's nodes on the rest grid, by its corners.
  const Vec3 c00 = rest_.front(), c10 = rest_[static_cast<size_t>(cols - 1)],
             c01 = rest_[static_cast<size_t>((rows - 1) * cols)], c11 = rest_.back();
  constexpr float kCells = kWindLattice - 1;
  for (const Wind& w : winds) {
    if (!IsFinite(w.velocity) || !std::isfinite(w.turbulence) || !std::isfinite(w.frequency) ||
        !std::isfinite(w.gust_size)) {
      continue;
    }
    const float speed =
        std::sqrt(w.velocity.x * w.velocity.x + w.velocity.y * w.velocity.y + w.velocity.z * w.velocity.z);
    if (speed == 0) continue;
    windy_ = true;
    const float gust = speed * std::max(w.turbulence, 0.f);
    const float size = std::max(w.gust_size, 1e-3f);
    const double t = time_ * static_cast<double>(std::max(w.frequency, 0.f));
    const float shift_x = static_cast<float>(time_) * w.velocity.x,
                shift_y = static_cast<float>(time_) * w.velocity.y;
    for (int j = 0; j < kWindLattice; ++j) {
      for (int k = 0; k < kWindLattice; ++k) {
        Vec3& v = lattice[j * kWindLattice + k];
        v.x += w.velocity.x;
        v.y += w.velocity.y;
        v.z += w.velocity.z;
        if (gust <= 0) continue;
        const float fu = static_cast<float>(k) / kCells, fv = static_cast<float>(j) / kCells;
        auto corner = [&](float a, float b, float c, float d) {
          return (a * (1 - fu) + b * fu) * (1 - fv) + (c * (1 - fu) + d * fu) * fv;
        };
        // Where this node's air was when the gust pattern started: the pattern moves with the wind.
        const float x = (corner(c00.x, c10.x, c01.x, c11.x) - shift_x) / size;
        const float y = (corner(c00.y, c10.y, c01.y, c11.y) - shift_y) / size;
        const uint32_t key = Mix(w.seed * 0x9e3779b9U + 1U);
        v.x += gust * Noise3(key, x, y, t);
        v.y += gust * 0.5f * Noise3(key + 101U, x, y, t);
        v.z += gust * Noise3(key + 202U, x, y, t);
      }
    }
  }
  if (!windy_) {
    std::fill(ux_.begin(), ux_.begin() + static_cast<ptrdiff_t>(n), 0.f);
    std::fill(uy_.begin(), uy_.begin() + static_cast<ptrdiff_t>(n), 0.f);
    std::fill(uz_.begin(), uz_.begin() + static_cast<ptrdiff_t>(n), 0.f);
    return;
  }
  for (int r = 0; r < rows; ++r) {
    // The lattice blended along v for this row, then along u per particle.
    const float fv = static_cast<float>(r) * kCells / static_cast<float>(rows - 1);
    const int j = std::min(static_cast<int>(fv), kWindLattice - 2);
    const float tv = fv - static_cast<float>(j);
    Vec3 line[kWindLattice];
    for (int k = 0; k < kWindLattice; ++k) {
      const Vec3& a = lattice[j * kWindLattice + k];
      const Vec3& b = lattice[(j + 1) * kWindLattice + k];
      line[k] = {a.x + (b.x - a.x) * tv, a.y + (b.y - a.y) * tv, a.z + (b.z - a.z) * tv};
    }
    for (int c = 0; c < cols; ++c) {
      const float fu = static_cast<float>(c) * kCells / static_cast<float>(cols - 1);
      const int k = std::min(static_cast<int>(fu), kWindLattice - 2);
      const float tu = fu - static_cast<float>(k);
      const auto i = static_cast<size_t>(r * cols + c);
      ux_[i] = line[k].x + (line[k + 1].x - line[k].x) * tu;
      uy_[i] = line[k].y + (line[k + 1].y - line[k].y) * tu;
      uz_[i] = line[k].z + (line[k + 1].z - line[k].z) * tu;
    }
  }
}

// The air on every triangle, from its area, its normal and its velocity relative to the air (the
// mean of its corners'): drag along the air's relative velocity and lift across it, each in
// proportion to the area facing the air, a third to each corner. Into ax_: gravity and the air's
// acceleration, the latter cut so that no particle gains more than its own speed relative to the air
// in one substep (drag cannot overshoot the air), which keeps large coefficients stable.
void ClothSolver::Aerodynamics(float h) {
  const auto n = static_cast<size_t>(count_);
  const Vec3 g = settings_.gravity;
  const float kd = 0.5f * settings_.air_density * settings_.drag_coefficient;
  const float kl = 0.5f * settings_.air_density * settings_.lift_coefficient;
  if (kd == 0 && kl == 0) {
    std::fill(ax_.begin(), ax_.begin() + static_cast<ptrdiff_t>(n), g.x);
    std::fill(ay_.begin(), ay_.begin() + static_cast<ptrdiff_t>(n), g.y);
    std::fill(az_.begin(), az_.begin() + static_cast<ptrdiff_t>(n), g.z);
    return;
  }
  const int cols = settings_.columns, rows = settings_.rows;
  const float* __restrict px = px_.data();
  const float* __restrict py = py_.data();
  const float* __restrict pz = pz_.data();
  float* __restrict fx = fx_.data();
  float* __restrict fy = fy_.data();
  float* __restrict fz = fz_.data();
  // The air's velocity relative to each particle, kept in the force arrays' neighbours: ox_ is free
  // until the substep's prediction.
  float* __restrict wx = ox_.data();
  float* __restrict wy = oy_.data();
  float* __restrict wz = oz_.data();
  for (size_t i = 0; i < n; ++i) {
    wx[i] = ux_[i] - vx_[i];
    wy[i] = uy_[i] - vy_[i];
    wz[i] = uz_[i] - vz_[i];
  }
  std::fill(fx_.begin(), fx_.end(), 0.f);
  std::fill(fy_.begin(), fy_.end(), 0.f);
  std::fill(fz_.begin(), fz_.end(), 0.f);
  // A row of cells at a time, four cells in the lanes: each cell's two triangles, (up, v + 1, v) and
  // (up, up + 1, v + 1), give a third of their force to each corner; the corners' sums follow per row.
  // Each of the six arrays has a zero before its first cell and after its last, so that the corners'
  // sums below read a missing neighbour cell as no force, without a branch.
  const int cells = cols - 1;
  const int stride = cells + 6;
  cell_force_.assign(static_cast<size_t>(6 * stride), 0.f);
  float* f1x = cell_force_.data() + 1;
  float* f1y = f1x + stride;
  float* f1z = f1y + stride;
  float* f2x = f1z + stride;
  float* f2y = f2x + stride;
  float* f2z = f2y + stride;
  using lanes::F4;
  const F4 third = lanes::Splat(1.f / 3), half = lanes::Splat(0.5f), zero = lanes::Splat(0),
           tiny = lanes::Splat(1e-20f), kd4 = lanes::Splat(kd), kl4 = lanes::Splat(kl);
  // One triangle of four cells: corners a, b, c given by their positions and air velocities.
  auto triangle = [&](const float* ax, const float* ay, const float* az, const float* awx, const float* awy,
                      const float* awz, const float* bx, const float* by, const float* bz, const float* bwx,
                      const float* bwy, const float* bwz, const float* cx, const float* cy, const float* cz,
                      const float* cwx, const float* cwy, const float* cwz, float* ox, float* oy, float* oz) {
    const F4 pax = lanes::Load(ax), pay = lanes::Load(ay), paz = lanes::Load(az);
    const F4 ex = lanes::Load(bx) - pax, ey = lanes::Load(by) - pay, ez = lanes::Load(bz) - paz;
    const F4 gx = lanes::Load(cx) - pax, gy = lanes::Load(cy) - pay, gz = lanes::Load(cz) - paz;
    // Twice the area along the normal.
    const F4 nx = ey * gz - ez * gy, ny = ez * gx - ex * gz, nz = ex * gy - ey * gx;
    const F4 wx = (lanes::Load(awx) + lanes::Load(bwx) + lanes::Load(cwx)) * third;
    const F4 wy = (lanes::Load(awy) + lanes::Load(bwy) + lanes::Load(cwy)) * third;
    const F4 wz = (lanes::Load(awz) + lanes::Load(bwz) + lanes::Load(cwz)) * third;
    const F4 w2 = wx * wx + wy * wy + wz * wz;
    // 1 ÷ (|N| |w|), one root and one division for both the normal's and the air's length.
    const F4 q = lanes::Splat(1) / lanes::Sqrt(lanes::Max((nx * nx + ny * ny + nz * nz) * w2, tiny));
    // area × (w · n̂) = (w · N) / 2, the air's flow through the triangle.
    const F4 wn = wx * nx + wy * ny + wz * nz;
    const F4 flow = half * wn;
    // Drag: ½ ρ Cd |A w·n̂| w. Lift: ½ ρ Cl |w| (A w·n̂) along n̂'s part across w, which is
    // ½ ρ Cl (A w·n̂) (|w|² N − (w·N) w) ÷ (|N| |w|): largest with the cloth at 45° to the air and
    // nothing face-on or edge-on.
    const F4 drag = kd4 * lanes::Max(flow, zero - flow);
    const F4 lift = kl4 * flow * q;
    const F4 along = lift * wn;
    const F4 across = lift * w2;
    lanes::Store(ox, (drag * wx + across * nx - along * wx) * third);
    lanes::Store(oy, (drag * wy + across * ny - along * wy) * third);
    lanes::Store(oz, (drag * wz + across * nz - along * wz) * third);
  };
  for (int r = 0; r + 1 < rows; ++r) {
    const size_t v = static_cast<size_t>(r * cols), up = v + static_cast<size_t>(cols);
    // The last group of four may reach past the row's cells: its extra lanes read the next row's
    // particles (or the padding after the last) and are cleared before the corners' sums.
    for (int c = 0; c < cells; c += 4) {
      const size_t a = up + static_cast<size_t>(c), b = v + static_cast<size_t>(c);
      triangle(px + a, py + a, pz + a, wx + a, wy + a, wz + a, px + b + 1, py + b + 1, pz + b + 1, wx + b + 1,
               wy + b + 1, wz + b + 1, px + b, py + b, pz + b, wx + b, wy + b, wz + b, f1x + c, f1y + c,
               f1z + c);
      triangle(px + a, py + a, pz + a, wx + a, wy + a, wz + a, px + a + 1, py + a + 1, pz + a + 1, wx + a + 1,
               wy + a + 1, wz + a + 1, px + b + 1, py + b + 1, pz + b + 1, wx + b + 1, wy + b + 1, wz + b + 1,
               f2x + c, f2y + c, f2z + c);
    }
    for (float* f : {f1x, f1y, f1z, f2x, f2y, f2z}) std::fill(f + cells, f + cells + 4, 0.f);
    // Bottom corners: v + j takes triangle 1 of cells j and j − 1 and triangle 2 of cell j − 1; top
    // corners: up + j takes both triangles of cell j and triangle 2 of cell j − 1.
    float* __restrict lx = fx + v;
    float* __restrict ly = fy + v;
    float* __restrict lz = fz + v;
    float* __restrict hx = fx + up;
    float* __restrict hy = fy + up;
    float* __restrict hz = fz + up;
    for (int j = 0; j < cols; ++j) {
      lx[j] += f1x[j] + f1x[j - 1] + f2x[j - 1];
      ly[j] += f1y[j] + f1y[j - 1] + f2y[j - 1];
      lz[j] += f1z[j] + f1z[j - 1] + f2z[j - 1];
      hx[j] += f1x[j] + f2x[j] + f2x[j - 1];
      hy[j] += f1y[j] + f2y[j] + f2y[j - 1];
      hz[j] += f1z[j] + f2z[j] + f2z[j - 1];
    }
  }
  const float* __restrict im = inv_mass_.data();
  float* __restrict gx = ax_.data();
  float* __restrict gy = ay_.data();
  float* __restrict gz = az_.data();
  // a = g + F / m, cut to the air's speed relative to the particle per substep.
  size_t i = 0;
  {
    const F4 h4 = lanes::Splat(h), inv_h4 = lanes::Splat(1.f / h), one = lanes::Splat(1),
             gx4 = lanes::Splat(g.x), gy4 = lanes::Splat(g.y), gz4 = lanes::Splat(g.z);
    for (; i + 4 <= n; i += 4) {
      const F4 k = lanes::Load(im + i) * h4;
      const F4 dx = lanes::Load(fx + i) * k, dy = lanes::Load(fy + i) * k, dz = lanes::Load(fz + i) * k;
      const F4 rx = lanes::Load(wx + i), ry = lanes::Load(wy + i), rz = lanes::Load(wz + i);
      const F4 d2 = lanes::Max(dx * dx + dy * dy + dz * dz, tiny);
      const F4 cut = lanes::Min(one, lanes::Sqrt((rx * rx + ry * ry + rz * rz) / d2)) * inv_h4;
      lanes::Store(gx + i, gx4 + dx * cut);
      lanes::Store(gy + i, gy4 + dy * cut);
      lanes::Store(gz + i, gz4 + dz * cut);
    }
  }
  for (; i < n; ++i) {
    float dx = fx[i] * im[i] * h, dy = fy[i] * im[i] * h, dz = fz[i] * im[i] * h;
    const float d2 = dx * dx + dy * dy + dz * dz, limit2 = wx[i] * wx[i] + wy[i] * wy[i] + wz[i] * wz[i];
    if (d2 > limit2) {
      const float cut = std::sqrt(limit2 / d2);
      dx *= cut;
      dy *= cut;
      dz *= cut;
    }
    gx[i] = g.x + dx / h;
    gy[i] = g.y + dy / h;
    gz[i] = g.z + dz / h;
  }
}

void ClothSolver::Substep(float h) {
  const auto n = static_cast<size_t>(count_);
  Aerodynamics(h);
  const float damp = std::max(0.f, 1.f - settings_.damping * h);
  float* __restrict px = px_.data();
  float* __restrict py = py_.data();
  float* __restrict pz = pz_.data();
  float* __restrict ox = ox_.data();
  float* __restrict oy = oy_.data();
  float* __restrict oz = oz_.data();
  float* __restrict vx = vx_.data();
  float* __restrict vy = vy_.data();
  float* __restrict vz = vz_.data();
  const float* __restrict ax = ax_.data();
  const float* __restrict ay = ay_.data();
  const float* __restrict az = az_.data();
  const float* __restrict w = free_.data();
  // Predict: gravity and wind, damping, then a step along the velocity.
  size_t i = 0;
  {
    const lanes::F4 h4 = lanes::Splat(h), damp4 = lanes::Splat(damp);
    for (; i + 4 <= n; i += 4) {
      const lanes::F4 k = damp4 * lanes::Load(w + i);  // pinned particles neither move nor gather speed
      const lanes::F4 nvx = (lanes::Load(vx + i) + h4 * lanes::Load(ax + i)) * k;
      const lanes::F4 nvy = (lanes::Load(vy + i) + h4 * lanes::Load(ay + i)) * k;
      const lanes::F4 nvz = (lanes::Load(vz + i) + h4 * lanes::Load(az + i)) * k;
      const lanes::F4 x = lanes::Load(px + i), y = lanes::Load(py + i), z = lanes::Load(pz + i);
      lanes::Store(vx + i, nvx);
      lanes::Store(vy + i, nvy);
      lanes::Store(vz + i, nvz);
      lanes::Store(ox + i, x);
      lanes::Store(oy + i, y);
      lanes::Store(oz + i, z);
      lanes::Store(px + i, x + h4 * nvx);
      lanes::Store(py + i, y + h4 * nvy);
      lanes::Store(pz + i, z + h4 * nvz);
    }
  }
  for (; i < n; ++i) {
    const float k = damp * w[i];
    vx[i] = (vx[i] + h * ax[i]) * k;
    vy[i] = (vy[i] + h * ay[i]) * k;
    vz[i] = (vz[i] + h * az[i]) * k;
    ox[i] = px[i];
    oy[i] = py[i];
    oz[i] = pz[i];
    px[i] += h * vx[i];
    py[i] += h * vy[i];
    pz[i] += h * vz[i];
  }

  // Each pass sweeps the shear links and bend lines down the rows from the pins and back up, then solves
  // the stretch links whole, column by column and row by row, then pushes apart particles that met.
  // The way back is the way down in reverse: one order alone leaves some error modes turning (its
  // iteration has complex eigenvalues), and the velocities taken from the corrected positions feed
  // them step after step; the symmetric sweep's modes only decay.
  const float inv_h2 = 1.f / (h * h);
  const float alpha_tilde[] = {settings_.stretch_compliance * inv_h2, settings_.shear_compliance * inv_h2,
                               settings_.bend_compliance * inv_h2};
  // The tethers come before the chains: pulled onto its sphere, a particle moves across its links,
  // and after the chains that would be a stretch left in them. Only the tether above holds again at
  // the end, as a bound: where the links hold it is slack (its anchor is no further than the column
  // of links to it), and it moves only what stretches (a compliant cloth) or a shortened tether.
  if (settings_.iterations == 1) {
    Sweep<false>(alpha_tilde);
    SolveTethers(0);
    SolveChains<false>(alpha_tilde[kStretch]);
    SolveSelfCollisions();
  } else {
    for (Family& f : families_) std::fill(f.lambda.begin(), f.lambda.end(), 0.f);
    for (BendLine& b : bends_) std::fill(b.lambda.begin(), b.lambda.end(), 0.f);
    for (int it = 0; it < settings_.iterations; ++it) {
      Sweep<true>(alpha_tilde);
      SolveTethers(0);
      SolveChains<true>(alpha_tilde[kStretch]);
      SolveSelfCollisions();
    }
  }
  SolveTethers(kTetherAbove);

  // The velocity the projection implies, no faster than max_speed.
  const float inv_h = 1.f / h;
  const float max_speed = settings_.max_speed;
  i = 0;
  {
    const lanes::F4 inv_h4 = lanes::Splat(inv_h), max4 = lanes::Splat(max_speed), one = lanes::Splat(1),
                    tiny = lanes::Splat(kMinLength2);
    for (; i + 4 <= n; i += 4) {
      const lanes::F4 x = (lanes::Load(px + i) - lanes::Load(ox + i)) * inv_h4;
      const lanes::F4 y = (lanes::Load(py + i) - lanes::Load(oy + i)) * inv_h4;
      const lanes::F4 z = (lanes::Load(pz + i) - lanes::Load(oz + i)) * inv_h4;
      const lanes::F4 cut = lanes::Min(one, max4 / lanes::Sqrt(lanes::Max(x * x + y * y + z * z, tiny)));
      lanes::Store(vx + i, x * cut);
      lanes::Store(vy + i, y * cut);
      lanes::Store(vz + i, z * cut);
    }
  }
  for (; i < n; ++i) {
    float x = (px[i] - ox[i]) * inv_h, y = (py[i] - oy[i]) * inv_h, z = (pz[i] - oz[i]) * inv_h;
    const float v2 = x * x + y * y + z * z;
    if (v2 > max_speed * max_speed) {
      const float cut = max_speed / std::sqrt(v2);
      x *= cut;
      y *= cut;
      z *= cut;
    }
    vx[i] = x;
    vy[i] = y;
    vz[i] = z;
  }
}

namespace {

// One XPBD distance constraint between particles a and b of inverse masses wa and wb (0 or 1):
// Δλ = (−C − α̃λ) / (wa + wb + α̃), moving each end along the link by its share.
template <bool kMultipliers>
inline void ProjectLink(float& ax, float& ay, float& az, float& bx, float& by, float& bz, float wa, float wb,
                        float rest, float alpha_tilde, float& lambda) {
  const float dx = ax - bx, dy = ay - by, dz = az - bz;
  const float d2 = dx * dx + dy * dy + dz * dz;
  const float wsum = wa + wb;
  const float len = std::sqrt(d2);
  // Negative for a stretched link, which draws the ends together. With rest 1, length 1.2, two
  // free ends and no compliance, s = -0.2 / 2.4, and each end moves 0.1 inwards; if one end is
  // pinned, the other moves the whole 0.2.
  float num = rest - len;
  if constexpr (kMultipliers) num -= alpha_tilde * lambda;
  // Two pinned ends, or two particles on one spot with no direction between them: nothing to do.
  const float s = (d2 > kMinLength2 && wsum > 0) ? num / (len * (wsum + alpha_tilde)) : 0.f;
  // s is the change of λ already divided by the length, so that it can scale the unnormalised dx,
  // dy, dz. Multiplying by the length gives the change itself.
  if constexpr (kMultipliers) lambda += s * len;
  ax += wa * s * dx;
  ay += wa * s * dy;
  az += wa * s * dz;
  bx -= wb * s * dx;
  by -= wb * s * dy;
  bz -= wb * s * dz;
}

// The same for four links at once, each lane one link: its first particle in a*, its second in b*.
inline void ProjectLinks(lanes::F4& ax, lanes::F4& ay, lanes::F4& az, lanes::F4& bx, lanes::F4& by,
                         lanes::F4& bz, lanes::F4 wa, lanes::F4 wb, lanes::F4 rest, lanes::F4 alpha_tilde) {
  using lanes::F4;
  const F4 dx = ax - bx, dy = ay - by, dz = az - bz;
  const F4 d2 = dx * dx + dy * dy + dz * dz;
  const F4 wsum = wa + wb;
  const F4 len = lanes::Sqrt(d2);
  // The division runs in all four lanes, including those with no length or two pinned ends. The
  // floor on the divisor keeps it from dividing by zero there, and the condition then discards
  // those lanes as the scalar version does.
  const F4 s =
      lanes::KeepWhereBothGreater((rest - len) / lanes::Max(len * (wsum + alpha_tilde), lanes::Splat(1e-30f)),
                                  d2, lanes::Splat(kMinLength2), wsum, lanes::Splat(0));
  const F4 sa = wa * s, sb = wb * s;
  ax = ax + sa * dx;
  ay = ay + sa * dy;
  az = az + sa * dz;
  bx = bx - sb * dx;
  by = by - sb * dy;
  bz = bz - sb * dz;
}

// Four bend lines at once, each lane one: its middle particle in m*, its outer two in a* and z*, with
// each end's weighted gain. The middle moves towards its rest distance from the outer two's midpoint,
// they the other way by half as much each (the line's gradient). A flat rest line (rest distance 0)
// is linear: the offset from the midpoint times the gains, with no root.
template <bool kFlat>
inline void ProjectBends(lanes::F4* m, lanes::F4* a, lanes::F4* z, lanes::F4 gm, lanes::F4 ga, lanes::F4 gz,
                         lanes::F4 rest) {
  using lanes::F4;
  const F4 half = lanes::Splat(0.5f);
  F4 d[3];
  for (int k = 0; k < 3; ++k) d[k] = m[k] - half * (a[k] + z[k]);
  if constexpr (!kFlat) {
    const F4 d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const F4 tiny = lanes::Splat(kMinLength2);
    const F4 f = lanes::KeepWhereBothGreater(lanes::Splat(1) - rest / lanes::Sqrt(lanes::Max(d2, tiny)), d2,
                                             tiny, d2, tiny);
    gm = gm * f;
    ga = ga * f;
    gz = gz * f;
  }
  for (int k = 0; k < 3; ++k) {
    m[k] = m[k] - gm * d[k];
    a[k] = a[k] + ga * d[k];
    z[k] = z[k] + gz * d[k];
  }
}

// The links from particles [c0, c1) of one row to the particles `offset` further on, which lie in
// another row: no two of them share a particle, so the loop carries no dependence. Each link's
// compliance is `alpha_tilde` × its scale.
template <bool kMultipliers>
void SolveRowPair(float* __restrict ax, float* __restrict ay, float* __restrict az, float* __restrict bx,
                  float* __restrict by, float* __restrict bz, const float* __restrict wa,
                  const float* __restrict wb, const float* __restrict rest, const float* __restrict scale,
                  float* __restrict lambda, int c0, int c1, float alpha_tilde) {
  int c = c0;
  if constexpr (!kMultipliers) {
    const lanes::F4 at = lanes::Splat(alpha_tilde);
    for (; c + 4 <= c1; c += 4) {
      lanes::F4 x0 = lanes::Load(ax + c), y0 = lanes::Load(ay + c), z0 = lanes::Load(az + c);
      lanes::F4 x1 = lanes::Load(bx + c), y1 = lanes::Load(by + c), z1 = lanes::Load(bz + c);
      ProjectLinks(x0, y0, z0, x1, y1, z1, lanes::Load(wa + c), lanes::Load(wb + c), lanes::Load(rest + c),
                   at * lanes::Load(scale + c));
      lanes::Store(ax + c, x0);
      lanes::Store(ay + c, y0);
      lanes::Store(az + c, z0);
      lanes::Store(bx + c, x1);
      lanes::Store(by + c, y1);
      lanes::Store(bz + c, z1);
    }
    if (c < c1 && c1 - c0 >= 4) {
      // The last few links: the four ending the row, those already done weighed zero.
      const int start = c1 - 4;
      float lanes_on[4];
      for (int k = 0; k < 4; ++k) lanes_on[k] = start + k >= c ? 1.f : 0.f;
      const lanes::F4 on = lanes::Load(lanes_on);
      lanes::F4 x0 = lanes::Load(ax + start), y0 = lanes::Load(ay + start), z0 = lanes::Load(az + start);
      lanes::F4 x1 = lanes::Load(bx + start), y1 = lanes::Load(by + start), z1 = lanes::Load(bz + start);
      ProjectLinks(x0, y0, z0, x1, y1, z1, lanes::Load(wa + start) * on, lanes::Load(wb + start) * on,
                   lanes::Load(rest + start), at * lanes::Load(scale + start));
      lanes::Store(ax + start, x0);
      lanes::Store(ay + start, y0);
      lanes::Store(az + start, z0);
      lanes::Store(bx + start, x1);
      lanes::Store(by + start, y1);
      lanes::Store(bz + start, z1);
      c = c1;
    }
  }
  for (; c < c1; ++c) {
    ProjectLink<kMultipliers>(ax[c], ay[c], az[c], bx[c], by[c], bz[c], wa[c], wb[c], rest[c],
                              alpha_tilde * scale[c], lambda[c]);
  }
}

// The links c → c + kStride within one row whose (c / kStride) has the parity `colour`: they share
// no particle. Eight particles at a time hold four of them.
template <int kStride>
void SolveWithinRow(float* px, float* py, float* pz, const float* w, const float* rest, const float* scale,
                    int cols, int colour, float alpha_tilde) {
  const lanes::F4 at = lanes::Splat(alpha_tilde);
  int base = colour * kStride;
  for (; base + 8 <= cols; base += 8) {
    lanes::F4 x0, x1, y0, y1, z0, z1, w0, w1, r0, r1, s0, s1;
    lanes::Split<kStride>(px + base, x0, x1);
    lanes::Split<kStride>(py + base, y0, y1);
    lanes::Split<kStride>(pz + base, z0, z1);
    lanes::Split<kStride>(w + base, w0, w1);
    lanes::Split<kStride>(rest + base, r0, r1);
    lanes::Split<kStride>(scale + base, s0, s1);
    ProjectLinks(x0, y0, z0, x1, y1, z1, w0, w1, r0, at * s0);
    lanes::Join<kStride>(px + base, x0, x1);
    lanes::Join<kStride>(py + base, y0, y1);
    lanes::Join<kStride>(pz + base, z0, z1);
  }
  const int c1 = cols - kStride;
  int last = base;
  while (last + 8 > cols) last -= 2 * kStride;
  if (base < c1 && last >= 0) {
    // The last few links: the group of eight ending nearest the row's end, its links already done
    // weighed zero.
    constexpr int kLane[2][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}};
    float lanes_on[4];
    for (int k = 0; k < 4; ++k) lanes_on[k] = last + kLane[kStride - 1][k] >= base ? 1.f : 0.f;
    const lanes::F4 on = lanes::Load(lanes_on);
    lanes::F4 x0, x1, y0, y1, z0, z1, w0, w1, r0, r1, s0, s1;
    lanes::Split<kStride>(px + last, x0, x1);
    lanes::Split<kStride>(py + last, y0, y1);
    lanes::Split<kStride>(pz + last, z0, z1);
    lanes::Split<kStride>(w + last, w0, w1);
    lanes::Split<kStride>(rest + last, r0, r1);
    lanes::Split<kStride>(scale + last, s0, s1);
    ProjectLinks(x0, y0, z0, x1, y1, z1, w0 * on, w1 * on, r0, at * s0);
    lanes::Join<kStride>(px + last, x0, x1);
    lanes::Join<kStride>(py + last, y0, y1);
    lanes::Join<kStride>(pz + last, z0, z1);
    return;
  }
  float unused = 0;
  for (; base < c1; base += 2 * kStride) {
    for (int a = base; a < std::min(base + kStride, c1); ++a) {
      const int b = a + kStride;
      ProjectLink<false>(px[a], py[a], pz[a], px[b], py[b], pz[b], w[a], w[b], rest[a],
                         alpha_tilde * scale[a], unused);
    }
  }
}

// The particles and the scratch of the chain solve.
struct ChainArrays {
  float *px, *py, *pz;
  const float* w;
  float *nx, *ny, *nz;  // each link's direction, from its second particle to its first
  float* d;             // the right-hand side, then the eliminated one, then the multiplier's step
  float* c;             // the eliminated upper diagonal
};

// Four chains of `count` particles solved at once, each in one lane: lane k's particle j is at
// base + k × lane_step + j × step, and its link j (to particle j + 1) keeps its rest length, scale and
// multiplier at particle j's index. The chain's links are solved together, not one after another:
// one linearised step of all their lengths at once, J W Jᵀ Δλ = −C − α̃λ with J the links' directions,
// a tridiagonal system that elimination down the chain and substitution back up solve exactly. A
// load anywhere along the chain is thus carried to its pinned end within one substep, where link
// after link would pass on a share of it per pass. The first `skip` lanes only repeat chains that a
// group before already solved, and move nothing. With lane_step 0 all four lanes are one chain.
//
// The step is exact only while the links keep their directions. Where a chain turns, a load carried
// up it through a bend swings the particle there sideways (by the multiplier × the sine of the
// turn), which leaves its links and its neighbours' off their lengths; on fine grids in wind, with
// many links' worth of load above a turn, that reached a tenth of a link in one substep. With a
// `tolerance`, a group whose links are all within it (as a share of their rest length) is left as it
// is, and the caller steps again from the first step's result only where it was not.
template <bool kContiguous, bool kMultipliers>
void SolveChainGroup(const ChainArrays& a, const float* rest, const float* scale, float* lambda, int base,
                     int lane_step, int step, int count, int skip, float alpha_tilde, float tolerance) {
  using lanes::F4;
  auto load = [lane_step](const float* p, int i) {
    if constexpr (kContiguous) {
      return lanes::Load(p + i);
    } else {
      return lanes::LoadStrided(p + i, lane_step);
    }
  };
  auto store = [lane_step](float* p, int i, F4 v) {
    if constexpr (kContiguous) {
      lanes::Store(p + i, v);
    } else {
      lanes::StoreStrided(p + i, lane_step, v);
    }
  };
  const int links = count - 1;
  const F4 zero = lanes::Splat(0), tiny = lanes::Splat(kMinLength2), one = lanes::Splat(1),
           at = lanes::Splat(alpha_tilde), small = lanes::Splat(1e-20f);
  float on_lanes[4];
  for (int k = 0; k < 4; ++k) on_lanes[k] = k >= skip ? 1.f : 0.f;
  const F4 on = lanes::Load(on_lanes);
  if (tolerance > 0) {
    // Only the lengths first: most groups are within the tolerance, and leave here.
    const F4 tol = lanes::Splat(tolerance);
    F4 over = zero;
    for (int j = 0, i = base; j < links; ++j, i += step) {
      const int b = i + step;
      const F4 dx = load(a.px, i) - load(a.px, b), dy = load(a.py, i) - load(a.py, b),
               dz = load(a.pz, i) - load(a.pz, b);
      const F4 r = load(rest, i);
      const F4 off = r - lanes::Sqrt(dx * dx + dy * dy + dz * dz);
      over = lanes::Max(over, lanes::Max(off, zero - off) - tol * r);
    }
    alignas(16) float worst[4];
    lanes::Store(worst, over * on);
    if (std::max(std::max(worst[0], worst[1]), std::max(worst[2], worst[3])) <= 0) return;
  }
  // Directions and constraint errors.
  for (int j = 0, i = base; j < links; ++j, i += step) {
    const int b = i + step;
    const F4 dx = load(a.px, i) - load(a.px, b), dy = load(a.py, i) - load(a.py, b),
             dz = load(a.pz, i) - load(a.pz, b);
    const F4 d2 = dx * dx + dy * dy + dz * dz;
    const F4 len = lanes::Sqrt(lanes::Max(d2, tiny));
    // A link with its ends on one spot has no direction, and is left alone.
    const F4 inv = lanes::KeepWhereBothGreater(one / len, d2, tiny, d2, tiny);
    store(a.nx, i, dx * inv);
    store(a.ny, i, dy * inv);
    store(a.nz, i, dz * inv);
    F4 rhs = lanes::KeepWhereBothGreater(load(rest, i) - len, d2, tiny, d2, tiny);
    if constexpr (kMultipliers) rhs = rhs - at * load(scale, i) * load(lambda, i);
    store(a.d, i, rhs);
  }
  // Elimination down the chain. Link j's diagonal is w_j + w_j+1 + α̃ s_j; links j and j + 1 share
  // particle j + 1, coupled by −w_j+1 (n_j · n_j+1).
  F4 prev_c = zero, prev_d = zero;
  F4 nx = load(a.nx, base), ny = load(a.ny, base), nz = load(a.nz, base);
  F4 wa = load(a.w, base);
  for (int j = 0, i = base; j < links; ++j, i += step) {
    const int b = i + step;
    const F4 wb = load(a.w, b);
    F4 upper = zero, mx = zero, my = zero, mz = zero;
    if (j + 1 < links) {
      mx = load(a.nx, b);
      my = load(a.ny, b);
      mz = load(a.nz, b);
      upper = zero - wb * (nx * mx + ny * my + nz * mz);
    }
    // prev_c already holds the coupling above times its eliminated factor (see below).
    const F4 diag = wa + wb + at * load(scale, i) - prev_c;
    const F4 inv = lanes::KeepWhereBothGreater(one / lanes::Max(diag, small), diag, small, diag, small);
    const F4 c = upper * inv;
    const F4 d = (load(a.d, i) - prev_d) * inv;
    store(a.c, i, c);
    store(a.d, i, d);
    // For the next link: its coupling to this one (upper) times this link's c and d.
    prev_c = upper * c;
    prev_d = upper * d;
    nx = mx;
    ny = my;
    nz = mz;
    wa = wb;
  }
  // Back up the chain: each multiplier's step, and its particles moved along the link.
  F4 next = zero;
  for (int j = links - 1, i = base + (links - 1) * step; j >= 0; --j, i -= step) {
    const int b = i + step;
    const F4 l = load(a.d, i) - load(a.c, i) * next;
    next = l;
    if constexpr (kMultipliers) store(lambda, i, load(lambda, i) + l * on);
    const F4 lo = l * on;
    const F4 sa = load(a.w, i) * lo, sb = load(a.w, b) * lo;
    const F4 ex = load(a.nx, i), ey = load(a.ny, i), ez = load(a.nz, i);
    store(a.px, i, load(a.px, i) + sa * ex);
    store(a.py, i, load(a.py, i) + sa * ey);
    store(a.pz, i, load(a.pz, i) + sa * ez);
    store(a.px, b, load(a.px, b) - sb * ex);
    store(a.py, b, load(a.py, b) - sb * ey);
    store(a.pz, b, load(a.pz, b) - sb * ez);
  }
}

}  // namespace

template <bool kMultipliers>
void ClothSolver::Sweep(const float* alpha_tilde) {
  // Down the rows from the pins and back up, every kind of link of a row together, so that the rows
  // being worked on stay in the cache. The structural links (the first two families) are solved
  // whole, chain by chain, after the sweep.
  const auto first = families_.begin() + kStructuralFamilies;
  const bool bending = settings_.bending;
  for (int r = settings_.rows - 1; r >= 0; --r) {
    for (auto f = first; f != families_.end(); ++f) SolveRow<kMultipliers>(*f, r, alpha_tilde[f->kind]);
    if (bending) SolveBendRow<kMultipliers>(r, alpha_tilde[kBend]);
  }
  for (int r = 0; r < settings_.rows; ++r) {
    if (bending) SolveBendRow<kMultipliers>(r, alpha_tilde[kBend]);
    for (auto f = families_.rbegin(); f != std::make_reverse_iterator(first); ++f) {
      SolveRow<kMultipliers>(*f, r, alpha_tilde[f->kind]);
    }
  }
}

// Each bend line's weighted gains for this step's substeps, from 1 / (w_middle + (w_outer + w_outer) /
// 4 + α̃ × its scale), as the weights are now (rolled rows weigh nothing).
void ClothSolver::PrepareBends(float h) {
  const float at = settings_.bend_compliance / (h * h);
  const float* w = inv_mass_.data();
  const int cols = settings_.columns, rows = settings_.rows;
  auto gains = [&](BendLine& b, int m, int slot) {
    const int step = b.step;
    const float total = w[m] + 0.25f * (w[m - step] + w[m + step]) + at * b.scale[static_cast<size_t>(m)];
    const float g = total > 0 ? 1 / total : 0;
    b.gm[static_cast<size_t>(slot)] = w[m] * g;
    b.ga[static_cast<size_t>(slot)] = 0.5f * w[m + step] * g;
    b.gz[static_cast<size_t>(slot)] = 0.5f * w[m - step] * g;
  };
  for (int m = cols; m < (rows - 1) * cols; ++m) gains(bends_[0], m, m);
  for (int r = 0; r < rows; ++r) {
    for (int c = 1; c + 1 < cols; ++c) gains(bends_[1], r * cols + c, r * cols + RowSlot(c));
  }
}

// The bend lines of one row: those down the columns whose middle particle is in it, and those along
// it.
template <bool kMultipliers>
void ClothSolver::SolveBendRow(int r, float alpha_tilde) {
  const int cols = settings_.columns, rows = settings_.rows;
  float* px = px_.data();
  float* py = py_.data();
  float* pz = pz_.data();
  const float* w = inv_mass_.data();
  // One line at a time: XPBD on C = |middle − midpoint| − rest, with its multiplier when there are
  // several passes a substep.
  auto project = [&](BendLine& b, int m) {
    const int a = m + b.step, z = m - b.step;
    const float dx = px[m] - 0.5f * (px[a] + px[z]), dy = py[m] - 0.5f * (py[a] + py[z]),
                dz = pz[m] - 0.5f * (pz[a] + pz[z]);
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float wsum = w[m] + 0.25f * (w[a] + w[z]);
    const float at = alpha_tilde * b.scale[static_cast<size_t>(m)];
    const float len = std::sqrt(d2);
    float num = b.rest[static_cast<size_t>(m)] - len;
    if constexpr (kMultipliers) num -= at * b.lambda[static_cast<size_t>(m)];
    const float s = (d2 > kMinLength2 && wsum > 0) ? num / (len * (wsum + at)) : 0.f;
    if constexpr (kMultipliers) b.lambda[static_cast<size_t>(m)] += s * len;
    const float sm = w[m] * s, so = -0.5f * s;
    px[m] += sm * dx;
    py[m] += sm * dy;
    pz[m] += sm * dz;
    px[a] += so * w[a] * dx;
    py[a] += so * w[a] * dy;
    pz[a] += so * w[a] * dz;
    px[z] += so * w[z] * dx;
    py[z] += so * w[z] * dy;
    pz[z] += so * w[z] * dz;
  };
  const int row = r * cols;
  if constexpr (kMultipliers) {
    if (r >= 1 && r + 1 < rows) {
      for (int c = 0; c < cols; ++c) project(bends_[0], row + c);
    }
    for (int c = 1; c + 1 < cols; ++c) project(bends_[1], row + c);
  } else {
    if (r >= 1 && r + 1 < rows) {
      if (bends_[0].flat) {
        SolveBendColumns<true>(row);
      } else {
        SolveBendColumns<false>(row);
      }
    }
    if (bends_[1].flat) {
      SolveBendAlongRow<true>(row);
    } else {
      SolveBendAlongRow<false>(row);
    }
  }
}

// Down the columns: the rows above and below hold the outer particles, four columns at a time, the
// last group shifted back to end at the last column with the columns already done weighed zero.
template <bool kFlat>
void ClothSolver::SolveBendColumns(int row) {
  using lanes::F4;
  const int cols = settings_.columns;
  float* p[3] = {px_.data(), py_.data(), pz_.data()};
  const BendLine& b = bends_[0];
  if (cols < 4) {
    for (int c = 0; c < cols; ++c) ProjectBendScalar(b, row + c, row + c);
    return;
  }
  for (int c = 0; c < cols; c += 4) {
    const int start = std::min(c, cols - 4), i = row + start;
    F4 gm = lanes::Load(b.gm.data() + i), ga = lanes::Load(b.ga.data() + i),
       gz = lanes::Load(b.gz.data() + i);
    if (start < c) {
      float lanes_on[4];
      for (int k = 0; k < 4; ++k) lanes_on[k] = start + k >= c ? 1.f : 0.f;
      const F4 on = lanes::Load(lanes_on);
      gm = gm * on;
      ga = ga * on;
      gz = gz * on;
    }
    F4 m[3], a[3], z[3];
    for (int k = 0; k < 3; ++k) {
      m[k] = lanes::Load(p[k] + i);
      a[k] = lanes::Load(p[k] + i + cols);
      z[k] = lanes::Load(p[k] + i - cols);
    }
    ProjectBends<kFlat>(m, a, z, gm, ga, gz, lanes::Load(b.rest.data() + i));
    for (int k = 0; k < 3; ++k) {
      lanes::Store(p[k] + i, m[k]);
      lanes::Store(p[k] + i + cols, a[k]);
      lanes::Store(p[k] + i - cols, z[k]);
    }
  }
}

// Along the row: lines whose middles are three apart share no particle, so each of three colours is
// worked four lines (twelve particles) at a time.
template <bool kFlat>
void ClothSolver::SolveBendAlongRow(int row) {
  using lanes::F4;
  const int cols = settings_.columns;
  float* p[3] = {px_.data(), py_.data(), pz_.data()};
  const BendLine& b = bends_[1];
  for (int colour = 0; colour < 3; ++colour) {
    int c = 1 + colour;
    for (; c + 9 <= cols - 2; c += 12) {
      const int i = row + c - 1, slot = row + RowSlot(c);
      F4 m[3], a[3], z[3], rest, unused;
      for (int k = 0; k < 3; ++k) lanes::Split3(p[k] + i, z[k], m[k], a[k]);
      if constexpr (!kFlat) lanes::Split3(b.rest.data() + i, unused, rest, unused);
      ProjectBends<kFlat>(m, a, z, lanes::Load(b.gm.data() + slot), lanes::Load(b.ga.data() + slot),
                          lanes::Load(b.gz.data() + slot), rest);
      for (int k = 0; k < 3; ++k) lanes::Join3(p[k] + i, z[k], m[k], a[k]);
    }
    for (; c + 1 < cols; c += 3) ProjectBendScalar(b, row + c, row + RowSlot(c));
  }
}

void ClothSolver::ProjectBendScalar(const BendLine& b, int m, int slot) {
  float* px = px_.data();
  float* py = py_.data();
  float* pz = pz_.data();
  const int a = m + b.step, z = m - b.step;
  const float dx = px[m] - 0.5f * (px[a] + px[z]), dy = py[m] - 0.5f * (py[a] + py[z]),
              dz = pz[m] - 0.5f * (pz[a] + pz[z]);
  const float d2 = dx * dx + dy * dy + dz * dz;
  const float rest = b.rest[static_cast<size_t>(m)];
  float f = 1;
  if (rest > 0) f = d2 > kMinLength2 ? 1 - rest / std::sqrt(d2) : 0.f;
  const auto k = static_cast<size_t>(slot);
  const float gm = b.gm[k] * f, ga = b.ga[k] * f, gz = b.gz[k] * f;
  px[m] -= gm * dx;
  py[m] -= gm * dy;
  pz[m] -= gm * dz;
  px[a] += ga * dx;
  py[a] += ga * dy;
  pz[a] += ga * dz;
  px[z] += gz * dx;
  py[z] += gz * dy;
  pz[z] += gz * dz;
}

template <bool kMultipliers>
void ClothSolver::SolveChains(float alpha_tilde) {
  const int cols = settings_.columns, rows = settings_.rows;
  ChainArrays a{px_.data(),       py_.data(),       pz_.data(),      inv_mass_.data(), chain_nx_.data(),
                chain_ny_.data(), chain_nz_.data(), chain_d_.data(), chain_c_.data()};
  // Each group of chains takes one step, and a second from where the first left it if a link is
  // still off by more than the tolerance (a chain that turned).
  auto solve = [&](auto contiguous, Family& f, int base, int lane_step, int step, int count, int skip) {
    constexpr bool kContiguous = decltype(contiguous)::value;
    SolveChainGroup<kContiguous, kMultipliers>(a, f.rest.data(), f.scale.data(), f.lambda.data(), base,
                                               lane_step, step, count, skip, alpha_tilde, 0);
    SolveChainGroup<kContiguous, kMultipliers>(a, f.rest.data(), f.scale.data(), f.lambda.data(), base,
                                               lane_step, step, count, skip, alpha_tilde, kChainTolerance);
  };
  using Contiguous = std::true_type;
  using Strided = std::false_type;
  // Columns, from the top row down: four neighbouring columns side by side in the lanes, the last
  // group shifted back to end at the last column with the columns already done weighed zero.
  Family& down = families_[0];
  const int top = (rows - 1) * cols;
  if (cols >= 4) {
    for (int c = 0; c < cols; c += 4) {
      const int start = std::min(c, cols - 4);
      solve(Contiguous{}, down, top + start, 1, -cols, rows, c - start);
    }
  } else {
    for (int c = 0; c < cols; ++c) solve(Strided{}, down, top + c, 0, -cols, rows, 3);
  }
  // Rows, from the left: four rows in the lanes, each a row apart in memory.
  Family& across = families_[1];
  if (rows >= 4) {
    for (int r = 0; r < rows; r += 4) {
      const int start = std::min(r, rows - 4);
      solve(Strided{}, across, start * cols, cols, 1, cols, r - start);
    }
  } else {
    for (int r = 0; r < rows; ++r) solve(Strided{}, across, r * cols, 0, 1, cols, 3);
  }
}

template <bool kMultipliers>
void ClothSolver::SolveRow(Family& f, int r, float alpha_tilde) {
  const int cols = settings_.columns;
  const int c0 = std::max(0, -f.dc), c1 = cols - std::max(0, f.dc);
  const int row = r * cols, offset = f.dr * cols + f.dc;
  float* px = px_.data();
  float* py = py_.data();
  float* pz = pz_.data();
  const float* w = inv_mass_.data();
  if (f.dr != 0) {
    if (r < -f.dr) return;
    const int b = row + offset;
    SolveRowPair<kMultipliers>(px + row, py + row, pz + row, px + b, py + b, pz + b, w + row, w + b,
                               f.rest.data() + row, f.scale.data() + row, f.lambda.data() + row, c0, c1,
                               alpha_tilde);
    return;
  }
  // Within a row: links starting at c with (c / dc) even, then the others; each colour's links are
  // disjoint.
  for (int colour = 0; colour < 2; ++colour) {
    if constexpr (!kMultipliers) {
      if (f.dc == 1) {
        SolveWithinRow<1>(px + row, py + row, pz + row, w + row, f.rest.data() + row, f.scale.data() + row,
                          cols, colour, alpha_tilde);
        continue;
      }
      if (f.dc == 2) {
        SolveWithinRow<2>(px + row, py + row, pz + row, w + row, f.rest.data() + row, f.scale.data() + row,
                          cols, colour, alpha_tilde);
        continue;
      }
    }
    for (int block = c0 + colour * f.dc; block < c1; block += 2 * f.dc) {
      for (int c = block; c < std::min(block + f.dc, c1); ++c) {
        const int a = row + c, b = a + offset;
        ProjectLink<kMultipliers>(
            px[a], py[a], pz[a], px[b], py[b], pz[b], w[a], w[b], f.rest[static_cast<size_t>(a)],
            alpha_tilde * f.scale[static_cast<size_t>(a)], f.lambda[static_cast<size_t>(a)]);
      }
    }
  }
}

void ClothSolver::SolveTethers(int first_set) {
  if (tethers_.empty()) return;
  float* __restrict px = px_.data();
  float* __restrict py = py_.data();
  float* __restrict pz = pz_.data();
  const auto n = static_cast<size_t>(count_);
  // Every particle is pulled back onto the sphere of scale × length around its anchor if it is
  // outside: x = anchor + (x − anchor) × min(1, limit / |x − anchor|). Anchors are pinned and have no
  // tether of their own (they are their own anchor), so they stay where they are. The side tethers
  // first, the one above last, so that the hanging length holds exactly.
  const std::vector<int32_t>* anchors[] = {&side_anchor_[0], &side_anchor_[1], &tether_anchor_};
  const std::vector<float>* lengths[] = {&side_length_[0], &side_length_[1], &tether_length_};
  for (int set = first_set; set < 3; ++set) {
    const int32_t* anchor = anchors[set]->data();
    const float* length = lengths[set]->data();
    size_t i = 0;
    {
      const lanes::F4 scale = lanes::Splat(tether_scale_), one = lanes::Splat(1),
                      tiny = lanes::Splat(kMinLength2);
      for (; i + 4 <= n; i += 4) {
        const lanes::F4 ax = lanes::Gather(px, anchor + i), ay = lanes::Gather(py, anchor + i),
                        az = lanes::Gather(pz, anchor + i);
        const lanes::F4 dx = lanes::Load(px + i) - ax, dy = lanes::Load(py + i) - ay,
                        dz = lanes::Load(pz + i) - az;
        const lanes::F4 d2 = lanes::Max(dx * dx + dy * dy + dz * dz, tiny);
        const lanes::F4 keep = lanes::Min(one, scale * lanes::Load(length + i) / lanes::Sqrt(d2));
        lanes::Store(px + i, ax + dx * keep);
        lanes::Store(py + i, ay + dy * keep);
        lanes::Store(pz + i, az + dz * keep);
      }
    }
    for (; i < n; ++i) {
      const auto a = static_cast<size_t>(anchor[i]);
      const float dx = px[i] - px[a], dy = py[i] - py[a], dz = pz[i] - pz[a];
      const float d2 = dx * dx + dy * dy + dz * dz;
      const float limit = tether_scale_ * length[i];
      if (d2 > limit * limit) {
        const float keep = limit / std::sqrt(d2);
        px[i] = px[a] + dx * keep;
        py[i] = py[a] + dy * keep;
        pz[i] = pz[a] + dz * keep;
      }
    }
  }
}

// The pairs of particles, not grid neighbours, within twice the self-collision distance of each other
// at the start of the substep (its own motion is the other half): the particles are hashed into
// cells that wide, and each looks through the 2 x 2 x 2 cells nearest to it.
void ClothSolver::FindSelfPairs() {
  self_pairs_.clear();
  if (self_distance_ <= 0) return;
  const auto n = static_cast<size_t>(count_);
  const float radius = 2 * self_distance_, inv_cell = 1 / radius;
  size_t buckets = 64;
  while (buckets < 2 * n) buckets *= 2;
  const auto mask = static_cast<uint32_t>(buckets - 1);
  auto bucket = [mask](int64_t x, int64_t y, int64_t z) {
    const auto h = static_cast<uint32_t>(x) * 73856093U ^ static_cast<uint32_t>(y) * 19349663U ^
                   static_cast<uint32_t>(z) * 83492791U;
    return Mix(h) & mask;
  };
  auto cell = [inv_cell](float v) { return static_cast<int64_t>(std::floor(v * inv_cell)); };
  cell_start_.assign(buckets + 1, 0);
  cell_of_.resize(n);
  cell_items_.resize(n);
  cell_next_.resize(buckets);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t b = bucket(cell(px_[i]), cell(py_[i]), cell(pz_[i]));
    cell_of_[i] = static_cast<int32_t>(b);
    ++cell_start_[b + 1];
  }
  for (size_t b = 0; b < buckets; ++b) cell_start_[b + 1] += cell_start_[b];
  std::copy(cell_start_.begin(), cell_start_.end() - 1, cell_next_.begin());
  for (size_t i = 0; i < n; ++i) {
    cell_items_[static_cast<size_t>(cell_next_[static_cast<size_t>(cell_of_[i])]++)] =
        static_cast<int32_t>(i);
  }
  const float r2 = radius * radius;
  for (size_t i = 0; i < n; ++i) {
    const float x = px_[i] * inv_cell, y = py_[i] * inv_cell, z = pz_[i] * inv_cell;
    // The 2 x 2 x 2 block of cells around the corner nearest to the particle holds everything
    // within one cell's width of it.
    const int64_t x0 = static_cast<int64_t>(std::floor(x - 0.5f)),
                  y0 = static_cast<int64_t>(std::floor(y - 0.5f)),
                  z0 = static_cast<int64_t>(std::floor(z - 0.5f));
    const int ri = grid_row_[i], ci = grid_column_[i];
    uint32_t seen[8];
    int seen_count = 0;
    for (int k = 0; k < 8; ++k) {
      const uint32_t b = bucket(x0 + (k & 1), y0 + ((k >> 1) & 1), z0 + (k >> 2));
      // Two cells of the block may share a bucket.
      if (std::find(seen, seen + seen_count, b) != seen + seen_count) continue;
      seen[seen_count++] = b;
      for (int32_t s = cell_start_[b]; s < cell_start_[b + 1]; ++s) {
        const auto j = static_cast<size_t>(cell_items_[static_cast<size_t>(s)]);
        if (j <= i) continue;
        if (std::abs(ri - grid_row_[j]) <= kSelfNeighbours &&
            std::abs(ci - grid_column_[j]) <= kSelfNeighbours) {
          continue;
        }
        if (inv_mass_[i] + inv_mass_[j] <= 0) continue;
        const float dx = px_[i] - px_[j], dy = py_[i] - py_[j], dz = pz_[i] - pz_[j];
        if (dx * dx + dy * dy + dz * dz < r2) {
          self_pairs_.push_back(static_cast<int32_t>(i));
          self_pairs_.push_back(static_cast<int32_t>(j));
        }
      }
    }
  }
}

// Each pair nearer than the self-collision distance is pushed apart along the line between them,
// each by its share of the inverse masses.
void ClothSolver::SolveSelfCollisions() {
  const float s = self_distance_;
  float* px = px_.data();
  float* py = py_.data();
  float* pz = pz_.data();
  const float* w = inv_mass_.data();
  for (size_t k = 0; k < self_pairs_.size(); k += 2) {
    const auto i = static_cast<size_t>(self_pairs_[k]), j = static_cast<size_t>(self_pairs_[k + 1]);
    const float dx = px[i] - px[j], dy = py[i] - py[j], dz = pz[i] - pz[j];
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 >= s * s || d2 <= kMinLength2) continue;
    const float wsum = w[i] + w[j];
    if (wsum <= 0) continue;
    const float len = std::sqrt(d2);
    const float k2 = (s - len) / (len * wsum);
    px[i] += w[i] * k2 * dx;
    py[i] += w[i] * k2 * dy;
    pz[i] += w[i] * k2 * dz;
    px[j] -= w[j] * k2 * dx;
    py[j] -= w[j] * k2 * dy;
    pz[j] -= w[j] * k2 * dz;
  }
}

// A single NaN or infinity survives the summing, so one test at the end covers all the positions.
// Finite positions so large that the sum overflows count as run away too.
bool ClothSolver::Finite() const {
  float sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(count_); ++i) sum += px_[i] + py_[i] + pz_[i];
  return std::isfinite(sum);
}

void ClothSolver::ComputeNormals() {
  const int cols = settings_.columns, rows = settings_.rows;
  for (int r = 0; r < rows; ++r) {
    const int up = std::min(r + 1, rows - 1) * cols, down = std::max(r - 1, 0) * cols, row = r * cols;
    for (int c = 0; c < cols; ++c) {
      // Neighbours are clamped to the grid, so the slope is taken across two spacings inside and
      // across one at the edges.
      const auto right = static_cast<size_t>(row + std::min(c + 1, cols - 1));
      const auto left = static_cast<size_t>(row + std::max(c - 1, 0));
      const auto top = static_cast<size_t>(up + c), bottom = static_cast<size_t>(down + c);
      const float ex = px_[right] - px_[left], ey = py_[right] - py_[left], ez = pz_[right] - pz_[left];
      const float fx = px_[top] - px_[bottom], fy = py_[top] - py_[bottom], fz = pz_[top] - pz_[bottom];
      // (along the rows) × (along the columns): a flat grid faces −Z, like the curved display plane.
      float x = fy * ez - fz * ey, y = fz * ex - fx * ez, z = fx * ey - fy * ex;
      const float len2 = x * x + y * y + z * z;
      const auto i = static_cast<size_t>(row + c);
      // Where the cloth has collapsed to a line or a point, or the product overflowed, there is no
      // usable direction. The fallback is the normal of a flat sheet, so readers still get a unit
      // vector.
      if (len2 > kMinLength2 && std::isfinite(len2)) {
        const float inv = 1.f / std::sqrt(len2);
        nx_[i] = x * inv;
        ny_[i] = y * inv;
        nz_[i] = z * inv;
      } else {
        nx_[i] = 0;
        ny_[i] = 0;
        nz_[i] = -1;
      }
    }
  }
}

// Counts each free particle as mass 1 and leaves out the pinned ones through their weight of zero.
// It is summed in double so that small terms aren't lost in a large grid.
double ClothSolver::KineticEnergy() const {
  double e = 0;
  for (size_t i = 0; i < static_cast<size_t>(count_); ++i) {
    e += 0.5 * free_[i] *
         (static_cast<double>(vx_[i]) * vx_[i] + static_cast<double>(vy_[i]) * vy_[i] +
          static_cast<double>(vz_[i]) * vz_[i]);
  }
  return e;
}

// Copies positions and normals on each call, but lays out the UVs and triangles only when an array
// doesn't have the expected size, since they don't change as the cloth moves.
void ClothSolver::WriteMesh(Mesh& mesh) const {
  const auto n = static_cast<size_t>(count_);
  const int cols = settings_.columns, rows = settings_.rows;
  const size_t indices = n == 0 ? 0 : static_cast<size_t>((cols - 1) * (rows - 1) * 6);
  if (mesh.vertices.size() != n || mesh.uv.size() != n || mesh.triangles.size() != indices) {
    mesh.vertices.resize(n);
    mesh.normals.resize(n);
    mesh.uv.resize(n);
    mesh.triangles.resize(indices);
    if (n == 0) {
      mesh.RecalculateBounds();
      return;
    }
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        mesh.uv[static_cast<size_t>(r * cols + c)] = {static_cast<float>(c) / static_cast<float>(cols - 1),
                                                      static_cast<float>(r) / static_cast<float>(rows - 1)};
      }
    }
    size_t t = 0;
    for (int r = 0; r + 1 < rows; ++r) {
      for (int c = 0; c + 1 < cols; ++c) {
        const int32_t v = r * cols + c;
        // Two triangles per cell, wound to agree with the normals from ComputeNormals. With 3
        // columns, cell 0 gives 3, 1, 0 and 3, 4, 1.
        for (int32_t index : {v + cols, v + 1, v, v + cols, v + cols + 1, v + 1}) mesh.triangles[t++] = index;
      }
    }
  }
  // The size test above doesn't look at the normals, so they are sized here before being written.
  mesh.normals.resize(n);
  for (size_t i = 0; i < n; ++i) {
    mesh.vertices[i] = {px_[i], py_[i], pz_[i]};
    mesh.normals[i] = {nx_[i], ny_[i], nz_[i]};
  }
  mesh.RecalculateBounds();
}

}  // namespace kv::cloth

namespace kv {

cloth::Wind ClothWind::Sample() const {
  cloth::Wind w;
  const float len =
      std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (len > 1e-6f && std::isfinite(len) && std::isfinite(strength)) {
    const float k = strength / len;
    w.velocity = {direction.x * k, direction.y * k, direction.z * k};
  }
  w.turbulence = std::isfinite(turbulence) ? std::max(turbulence, 0.f) : 0.f;
  w.frequency = std::isfinite(frequency) ? std::max(frequency, 0.f) : 0.f;
  w.seed = static_cast<uint32_t>(seed);
  w.gust_size = std::isfinite(gustSize) && gustSize > 0 ? gustSize : 0.6f;
  return w;
}

cloth::Settings Cloth::MakeSettings() const {
  cloth::Settings s;
  s.columns = columns;
  s.rows = rows;
  s.width = width;
  s.height = height;
  s.pinned_rows = pinnedRows;
  s.substeps = substeps;
  s.stretch_compliance = stretchCompliance;
  s.shear_compliance = shearCompliance;
  s.bend_compliance = bendCompliance;
  s.damping = damping;
  s.area_density = areaDensity;
  s.drag_coefficient = dragCoefficient;
  s.lift_coefficient = liftCoefficient;
  s.gravity = gravity;
  s.tethers = useTethers;
  return s;
}

// Uses the object's mesh holder or adds one, then sets up the solver and writes a first mesh, so
// that the cloth has its shape before the first fixed step.
void Cloth::Awake() {
  MeshHolder* holder = object().Get<MeshHolder>();
  if (!holder) holder = &object().Add<MeshHolder>();
  mesh_ = holder;
  if (Status st = solver_.Init(MakeSettings(), restPositions); !st) {
    LogError("Cloth " + object().name() + ": " + st.message());
    return;
  }
  // Remembered only after success, as the shape that ApplyTetherConstraints compares against to
  // notice a change.
  applied_rest_ = restPositions;
  solver_.SetTetherScale(tetherScale);
  solver_.WriteMesh(holder->mesh);
}

void Cloth::FixedUpdate() {
  if (!solver_.initialised()) return;
  const int64_t frame = runtime().frame();
  if (frame != step_frame_) {
    step_frame_ = frame;
    steps_this_frame_ = 0;
  }
  if (++steps_this_frame_ > kMaxStepsPerFrame) return;

  winds_.clear();
  last_wind_ = {};
  for (const Object* child : object().children()) {
    if (!child->active_in_hierarchy()) continue;
    for (const auto& c : child->components()) {
      const auto* wind = dynamic_cast<const ClothWind*>(c.get());
      if (!wind || !wind->enabled()) continue;
      winds_.push_back(wind->Sample());
      last_wind_.x += winds_.back().velocity.x;
      last_wind_.y += winds_.back().velocity.y;
      last_wind_.z += winds_.back().velocity.z;
    }
  }
  // Where the object went since the last step: the cloth keeps its place in the world, so moving
  // the target swings it. After a gap (the object was off, the target out of view) nothing is known
  // of the way it went: the cloth starts at rest where the object is now.
  const auto dt = static_cast<float>(Runtime::kFixedStep);
  const Mat4 world = WorldMatrix(object());
  const bool gap = last_step_frame_ >= 0 && frame - last_step_frame_ > 3;
  if (gap) solver_.Reset();
  Mat4 to_local;
  if (world.InverseAffine(to_local)) {
    if (last_step_frame_ >= 0 && !gap && !carry_) solver_.MoveFrame(to_local * last_world_, dt);
    solver_.SetGravity(to_local.Direction(gravity));
  }
  carry_ = false;
  last_world_ = world;
  last_step_frame_ = frame;
  solver_.Step(dt, winds_);
  if (MeshHolder* holder = mesh_.get()) solver_.WriteMesh(holder->mesh);
}

void Cloth::Unroll() {
  solver_.RollUp(unrollSeconds);
  if (MeshHolder* holder = mesh_.get()) solver_.WriteMesh(holder->mesh);
}

void Cloth::Teleport() {
  if (!solver_.initialised()) return;
  solver_.Reset();
  carry_ = true;
  if (MeshHolder* holder = mesh_.get()) solver_.WriteMesh(holder->mesh);
}

// Brings changed tether and rest settings into the running solver. The scale is passed on each
// time, the rest shape only when it differs from the one last applied, which saves measuring the
// tethers again. The mesh follows at the next fixed step.
void Cloth::ApplyTetherConstraints() {
  solver_.SetTetherScale(tetherScale);
  if (!solver_.initialised() || restPositions == applied_rest_) return;
  // After a failure applied_rest_ keeps its old value, so the next call tries again and logs again
  // until the positions are valid.
  if (Status st = solver_.SetRestPositions(restPositions); !st) {
    LogError("Cloth " + object().name() + ": " + st.message());
    return;
  }
  applied_rest_ = restPositions;
}

}  // namespace kv
