// Cloth: a particle grid solved with position-based dynamics (XPBD: each substep predicts the
// particles' positions and projects stretch, shear and bend constraints with a compliance, the
// stretch links chain by chain), held by tethers to its skinned rest positions and blown by wind
// sources that are child objects.
//
// The solver is a plain class, stepped and read without the runtime:
//
//   kv::cloth::Settings s;
//   s.columns = s.rows = 32;
//   kv::cloth::ClothSolver solver;
//   if (auto st = solver.Init(s); !st) kv::LogError(st.message());   // top row pinned by default
//   kv::cloth::Wind wind{.velocity = {0, 0, 3}, .turbulence = 0.5f, .seed = 7};
//   solver.Step(1.f / 50, {&wind, 1});
//   solver.WriteMesh(mesh);                                            // positions, normals, uv, triangles
//
// The component `kv::Cloth` wraps one solver: it steps it at each fixed step while its object is
// active, with the wind of its active `kv::ClothWind` children, and writes the object's mesh. The
// particles live in the object's space but keep their place in the world when the object moves, so
// a moving towel swings and trails; gravity is the world's, seen in the object's space. A re-placed
// object (`Teleport`, or one that was off) starts at rest; `CarryAlong` takes the scene's own slides
// of it as no motion.
//
//   cloth.tetherScale = 2;
//   cloth.ApplyTetherConstraints();   // hands scale and staged rest positions to the running solver
//
// Everything is in the cloth object's local space; rows run along +Y from the bottom, columns along +X.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "platform/result.h"

namespace kv::cloth {

struct Settings {
  int columns = 32;  // particles along X, at least 2
  int rows = 32;     // particles along Y, at least 2
  // Size of the flat rest grid (in the XY plane, centred) when no rest positions are given.
  float width = 1;
  float height = 1;
  // Rows held at their rest positions, counted from the top; with none there are no tethers either.
  int pinned_rows = 1;
  // Per step; small steps converge better than many iterations of one big one. A step in which
  // neighbours move fast against each other takes more, up to four times as many (see Step).
  int substeps = 6;
  int iterations = 1;  // constraint passes per substep, each a sweep down the rows and the chains
  // Mass per unit of area: each particle weighs its share of the rest area, so a finer grid of the
  // same cloth weighs the same and moves the same.
  float area_density = 0.3f;
  // XPBD compliances of a unit of area (a link's compliance is this × its rest length² ÷ the area it
  // stands for, so that a finer grid is as stiff); 0 is rigid.
  float stretch_compliance = 0;
  float shear_compliance = 2e-4f;
  // 1 ÷ the bending stiffness in N m (a bend line's compliance is this × its spacing⁴ ÷ 4 × its area,
  // so that a finer grid is as stiff; with one pass a substep, though, a fine grid's bends over many
  // particles come out softer, as the sweep does not converge): 1e3 is a heavy towel, of a bending
  // length (B ÷ weight per area)^⅓ of about 7 cm.
  float bend_compliance = 1e3f;
  bool bending = true;
  bool tethers = true;
  // On grids with at least this many particles along a side, particles that are not grid neighbours
  // keep apart by 0.6 of the shortest link's rest length, so that a fold does not pass through the
  // cloth. On coarser grids the bending keeps a fold wider than that on its own, and there the search
  // for near pairs would cost as much as the rest of the step.
  int self_collision_side = 96;
  float damping = 0.5f;  // share of each particle's velocity lost per second
  Vec3 gravity{0, -9.81f, 0};
  // Air on each triangle: drag along the air's velocity relative to the triangle, lift across it,
  // both in proportion to the triangle's area facing that velocity.
  float air_density = 1.2f;
  float drag_coefficient = 1.f;
  float lift_coefficient = 0.5f;
  // Guards: a longer step is cut to max_step, and no particle moves faster than max_speed.
  float max_step = 1.f / 30;
  float max_speed = 50;
};

// A wind source as the solver sees it for one step.
struct Wind {
  Vec3 velocity;           // direction × strength, units per second
  float turbulence = 0;    // gusts and swirl, as a share of the strength
  float frequency = 0.5f;  // how often the gusts change where they are, per second
  uint32_t seed = 0;       // the same seed blows the same gusts
  // Size of a gust; gusts travel with the wind's velocity along the cloth, so folds travel too.
  float gust_size = 0.6f;
};

// A tether: `particle` stays within scale × `length` of the pinned particle `anchor`.
struct Tether {
  int32_t particle;
  int32_t anchor;
  float length;
};

// A step is a fixed step split into substeps, more of them when neighbours move fast against each
// other: the constraint steps below are linearised about each substep's predicted positions, which
// holds only while a link's ends move against each other by a small share of its length, and on a
// fine grid in wind they can move by most of a link in a sixth of a step (so up to four times the
// setting, see SubstepsFor). Links of two kinds (stretch
// to the neighbours, shear across the diagonals) are laid over the grid by offset, and bend lines
// through every three particles in a column or a row. Each substep:
//  - predicts (gravity, damping, and the air per triangle: drag and lift from its area, normal and
//    velocity relative to the air);
//  - sweeps the shear links and the bend lines from the pins down and back up, a row pair's links
//    four at a time (cloth_lanes.h). A bend line keeps its middle particle at its rest distance from
//    the midpoint of the outer two, a distance proportional to the curvature, so that bending costs
//    energy in proportion to the curvature squared at any spacing. (Links two apart would shorten
//    only with the curvature squared: on a fine grid they hardly resist a bend, and a corner in the
//    wind folds over onto the cloth.);
//  - holds every free particle within its tethers: to its nearest pin, and (with a little slack) to
//    the pins up the grid's two diagonals from it, which carry a sideways load (a wind along the
//    cloth) to the pins as the tether above carries a downward one;
//  - solves the stretch links whole, every column and then every row as one chain: one linearised
//    step of all a chain's lengths together, a tridiagonal system solved exactly by elimination, four
//    chains in the lanes. Link after link, a load at the bottom would reach the pins only by a share
//    per pass, leaving a stretch that grows with the square of the rows; solved whole, the chain
//    carries it within the substep, at any resolution and without more substeps. The step is exact
//    for a straight chain; where one turns, a group of chains with a link still off by more than
//    0.1 % takes a second step from where the first left it. The chains come after the tethers,
//    which would otherwise move particles across their links and leave the stretch in them;
//  - on fine grids (self_collision_side), pushes apart particles that are not grid neighbours and
//    came nearer than 0.6 of a link, from pairs found at the start of each substep through a hash of
//    the space (a flapping corner crosses more than the search radius in a whole step);
//  - holds every free particle within the tether above it once more, as a bound (slack where the
//    links hold).
// A wind's turbulence is a seeded value noise on a 6 x 6 lattice over the cloth that travels with
// the wind, so a scripted run blows the same way every time. A non-finite state puts the cloth back
// at rest (counted in recoveries()).
class ClothSolver {
 public:
  // Builds the grid. `rest` holds rows × columns skinned rest positions, row by row from the bottom
  // (empty: a flat grid of settings.width × settings.height); the top `pinned_rows` rows are pinned to
  // them, and every other particle is tethered to its nearest pinned particle at their rest distance.
  Status Init(const Settings& settings, std::span<const Vec3> rest = {});

  // Advances by dt (cut to max_step; a non-finite or non-positive dt does nothing).
  void Step(float dt, std::span<const Wind> winds = {});

  // Takes effect from the next step; the scale is clamped to be positive.
  void SetTetherScale(float scale);
  float tether_scale() const { return tether_scale_; }
  // Hands new skinned rest positions to the running simulation: pinned particles move to them and the
  // tether lengths are measured again. The particles keep their positions and velocities.
  Status SetRestPositions(std::span<const Vec3> rest);
  // Moves every particle (a start pose, e.g. rolled up); velocities become zero, pinned particles stay.
  Status SetPositions(std::span<const Vec3> positions);
  // Back to the rest pose, at rest.
  void Reset();
  // The gravity of the next steps, e.g. the world's gravity seen in a turned cloth's space.
  void SetGravity(Vec3 gravity);
  // The cloth's own space moved in the world: `old_to_new` carries a point of its old space into its
  // new one. Free particles keep their place and velocity in the world (the pinned ones go with the
  // space), so a moving cloth swings. A frame that jumped faster than max_speed is taken as a
  // teleport: the cloth goes along unchanged. False if it was taken as a teleport.
  bool MoveFrame(const Mat4& old_to_new, float dt);
  // Winds the free rows onto a roll at the top edge and lets them go one by one, the bottom edge
  // first, over `seconds`: the cloth unrolls downwards. Rows on the roll are held where they are.
  void RollUp(float seconds);
  // Rows still held on the roll.
  int rolled_rows() const { return rolled_rows_; }

  bool initialised() const { return count_ > 0; }
  int columns() const { return settings_.columns; }
  int rows() const { return settings_.rows; }
  int size() const { return count_; }
  const Settings& settings() const { return settings_; }
  Vec3 position(int i) const { return {px_[i], py_[i], pz_[i]}; }
  Vec3 velocity(int i) const { return {vx_[i], vy_[i], vz_[i]}; }
  Vec3 normal(int i) const { return {nx_[i], ny_[i], nz_[i]}; }
  Vec3 rest_position(int i) const { return rest_[static_cast<size_t>(i)]; }
  bool pinned(int i) const { return pinned_[static_cast<size_t>(i)] != 0; }
  float mass(int i) const { return mass_[static_cast<size_t>(i)]; }
  std::span<const Tether> tethers() const { return tethers_; }
  // Σ ½ v² over the free particles (unit mass).
  double KineticEnergy() const;
  double time() const { return time_; }
  // How often a non-finite state was met and the cloth put back to rest.
  int recoveries() const { return recoveries_; }

  // Positions and normals of the particles as a mesh; uv and triangles when the mesh's size differs.
  void WriteMesh(Mesh& mesh) const;

 private:
  // One kind of link laid over the whole grid: particle (r, c) to particle (r + dr, c + dc), with
  // its rest length stored at the first particle's index. Links of one row pair are independent of
  // each other, so a row is solved in one straight loop; links within a row (dr = 0) alternate in
  // two colours for the same reason.
  enum Kind { kStretch, kShear, kBend };
  // families_ begins with the structural links down the columns and along the rows.
  static constexpr int kStructuralFamilies = 2;
  struct Family {
    int dr, dc;
    Kind kind;
    std::vector<float> rest;
    std::vector<float> scale;   // the link's compliance ÷ the settings' (its rest length² ÷ its area)
    std::vector<float> lambda;  // XPBD multipliers, used with several iterations a substep
  };

  // Bending: the middle particle of three in a line, down a column (step = columns) or along a row
  // (step = 1), keeps its rest distance from the midpoint of the outer two. That distance is the
  // line's curvature × its spacing² ÷ 2, so the energy is quadratic in the curvature as a plate's is;
  // indexed by the middle particle.
  struct BendLine {
    int step = 1;
    std::vector<float> rest;
    std::vector<float> scale;  // the compliance ÷ the settings' (spacing⁴ ÷ 4 × the particle's area)
    std::vector<float> lambda;
    // For this step's substeps, each end's weight × the line's gain 1 / (its weights + its
    // compliance): the middle's, the outer one's on the +step side and on the −step side (halved).
    // Lines down the columns keep them at the middle's index, lines along a row in the order their
    // three colours are worked in (RowSlot).
    std::vector<float> gm, ga, gz;
    bool flat = true;  // every rest distance is 0: the line's step is linear
  };

  void BuildLinks();
  void MeasureTethers();
  void ComputeWind(std::span<const Wind> winds);
  void ComputeNormals();
  void ComputeMasses();
  void Aerodynamics(float h);
  int SubstepsFor(float dt) const;
  void Substep(float h);
  void ReleaseRolledRows();
  template <bool kMultipliers>
  void Sweep(const float* alpha_tilde);
  template <bool kMultipliers>
  void SolveRow(Family& family, int row, float alpha_tilde);
  template <bool kMultipliers>
  void SolveChains(float alpha_tilde);
  // The side tethers (sets 0 and 1) and the one above (kTetherAbove), from `first_set` on.
  static constexpr int kTetherAbove = 2;
  void SolveTethers(int first_set);
  void PrepareBends(float h);
  template <bool kMultipliers>
  void SolveBendRow(int row, float alpha_tilde);
  template <bool kFlat>
  void SolveBendColumns(int row);
  template <bool kFlat>
  void SolveBendAlongRow(int row);
  void ProjectBendScalar(const BendLine& b, int m, int slot);
  int RowSlot(int c) const { return (c - 1) % 3 * (settings_.columns / 3) + (c - 1) / 3; }
  void FindSelfPairs();
  void SolveSelfCollisions();
  bool Finite() const;

  Settings settings_;
  int count_ = 0;
  double time_ = 0;
  float tether_scale_ = 1;
  int recoveries_ = 0;
  std::vector<Vec3> rest_;
  // Particles, structure of arrays.
  std::vector<float> px_, py_, pz_;  // positions
  std::vector<float> ox_, oy_, oz_;  // positions at the start of the substep
  std::vector<float> vx_, vy_, vz_;  // velocities
  std::vector<float> ax_, ay_, az_;  // external acceleration for this step (gravity and wind)
  std::vector<float> nx_, ny_, nz_;  // normals of the last step
  std::vector<float> ux_, uy_, uz_;  // the air's velocity at each particle for this step
  std::vector<float> fx_, fy_, fz_;  // the air's force on each particle in this substep
  std::vector<float> cell_force_;    // one row's cells' triangle forces, while they are summed
  std::vector<float> free_;          // 1 free, 0 pinned or held on the roll
  std::vector<float> inv_mass_;      // 1 / mass of the free particles, 0 for the others
  std::vector<float> mass_;
  std::vector<uint8_t> pinned_;
  bool windy_ = false;
  // The roll: the time each rolled row is let go (row by row from the bottom), and how many are left.
  std::vector<double> release_at_;
  int rolled_rows_ = 0;
  std::vector<Family> families_;
  BendLine bends_[2];  // down the columns, along the rows
  std::vector<Tether> tethers_;
  // The tethers by particle, for the solver's loop: the anchor (the particle itself when it has no
  // tether) and the rest distance (a huge one when it has none).
  std::vector<int32_t> tether_anchor_;
  std::vector<float> tether_length_;
  // Two more per particle, to the pins up the grid's diagonals from it (itself and a huge length
  // where there is none).
  std::vector<int32_t> side_anchor_[2];
  std::vector<float> side_length_[2];
  // Self-collision: how near two particles may come (0: not at all), and the pairs near enough at the
  // start of the substep to meet within it, found through a hash of the space in cells.
  float self_distance_ = 0;
  std::vector<int32_t> self_pairs_;
  std::vector<int32_t> cell_start_, cell_items_, cell_of_, cell_next_;
  std::vector<int16_t> grid_row_, grid_column_;  // each particle's place in the grid
  // Scratch of the chain solve: each structural link's direction, right-hand side and elimination.
  std::vector<float> chain_nx_, chain_ny_, chain_nz_, chain_d_, chain_c_;
};

}  // namespace kv::cloth

namespace kv {

// A wind source on a child object of a cloth; it blows while its object is active and it is enabled.
class ClothWind : public Component {
 public:
  Vec3 direction{0, 0, 1};  // normalised when sampled; a zero direction blows nothing
  float strength = 1;       // units per second
  float turbulence = 0.5f;
  float frequency = 0.5f;
  int32_t seed = 0;
  float gustSize = 0.6f;

  cloth::Wind Sample() const;

  KV_REFLECT(ClothWind, t.Field("direction", &Self::direction); t.Field("strength", &Self::strength);
             t.Field("turbulence", &Self::turbulence); t.Field("frequency", &Self::frequency);
             t.Field("seed", &Self::seed); t.Field("gustSize", &Self::gustSize);)
};

// A mesh simulated while its object is active, held by tether constraints whose scale can change
// while it runs, and blown by its ClothWind children. It writes the MeshHolder on its object.
class Cloth : public Component {
 public:
  // At most this many fixed steps run in one frame: after a hitch the cloth falls behind the clock
  // instead of spending the next frame catching up.
  static constexpr int kMaxStepsPerFrame = 3;

  // Set by the scene before Awake.
  int32_t columns = 16;
  int32_t rows = 16;
  float width = 1;
  float height = 1;
  int32_t pinnedRows = 1;
  int32_t substeps = 6;
  float stretchCompliance = 0;
  float shearCompliance = 2e-4f;
  float bendCompliance = 1e3f;
  float damping = 0.5f;
  float areaDensity = 0.3f;
  float dragCoefficient = 1;
  float liftCoefficient = 0.5f;
  Vec3 gravity{0, -9.81f, 0};  // in the world: the cloth sees it turned with its object
  bool useTethers = true;
  // Skinned rest positions, rows × columns from the bottom row; empty: a flat grid of width × height.
  std::vector<Vec3> restPositions;

  float tetherScale = 1;

  void Awake() override;
  void FixedUpdate() override;

  // Hands changed constraint data (the tether scale and `restPositions`, if they changed) to the
  // running simulation as its rest positions.
  void ApplyTetherConstraints();
  float applied_tether_scale() const { return solver_.tether_scale(); }
  // Rolls the cloth up at its top edge and lets it unroll downwards, row by row, over `unrollSeconds`.
  void Unroll();
  // The object was put somewhere new (a new design sliding in, the target found elsewhere): the cloth
  // starts there at rest in its rest shape, and the move does not swing it.
  void Teleport();
  // The object's moves until the next step are the scene's own placing of it (a slide), not motion
  // through the air: that step carries the cloth along as it is.
  void CarryAlong() { carry_ = true; }
  float unrollSeconds = 0.7f;

  cloth::ClothSolver& solver() { return solver_; }
  const cloth::ClothSolver& solver() const { return solver_; }
  // The wind blowing in the last step, summed over the active sources (zero when none).
  Vec3 last_wind() const { return last_wind_; }

  KV_REFLECT(Cloth, t.Field("columns", &Self::columns); t.Field("rows", &Self::rows);
             t.Field("width", &Self::width); t.Field("height", &Self::height);
             t.Field("pinnedRows", &Self::pinnedRows); t.Field("substeps", &Self::substeps);
             t.Field("damping", &Self::damping); t.Field("useTethers", &Self::useTethers);
             t.Field("tetherScale", &Self::tetherScale); t.Field("areaDensity", &Self::areaDensity);
             t.Field("dragCoefficient", &Self::dragCoefficient);
             t.Field("liftCoefficient", &Self::liftCoefficient);
             t.Field("unrollSeconds", &Self::unrollSeconds);
             t.Op("ApplyTetherConstraints", &Self::ApplyTetherConstraints); t.Op("Unroll", &Self::Unroll);)

 private:
  cloth::Settings MakeSettings() const;

  cloth::ClothSolver solver_;
  Weak<MeshHolder> mesh_;
  std::vector<cloth::Wind> winds_;
  std::vector<Vec3> applied_rest_;
  Vec3 last_wind_;
  // The object's world matrix at the last step, and that step's frame, to carry the cloth along a
  // moving object; a gap of more than a frame (the object was off) starts afresh, at rest.
  Mat4 last_world_;
  int64_t last_step_frame_ = -1;
  int64_t step_frame_ = -1;
  int steps_this_frame_ = 0;
  bool carry_ = false;
};

}  // namespace kv
