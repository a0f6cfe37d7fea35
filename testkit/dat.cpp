// testkit/dat.cpp: the DAT writer.
#include "testkit/dat.hpp"

#include <algorithm>

namespace gw::testkit {
namespace {

// Collects the parts of a course DAT in a DatBuilder and serialises them to bytes. The add_*
// methods only append and hand back indices; build() turns those indices into file offsets.
// Records early in the file point at later ones, so build() first computes where layers, special
// slots, descriptors and models will land, then writes them in that same order. A size changed in
// the layout arithmetic must therefore change in the writing code too, or the stored offsets point
// at the wrong bytes.
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void pad4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

// The size includes the chunk's four header bytes (n and kind). Five points of kind 64 take 12 * 5
// + 4 = 64 bytes. The sum is signed, so a negative n falls below 5 and yields 4, a bare header.
std::uint64_t dat_chunk_size(std::int16_t n, std::uint16_t kind) {
  std::int64_t size;
  if ((kind & 0x8000) != 0) {
    // Six bytes per n, rounded up to a multiple of 4, plus 16: n = 3 gives 4 * 5 + 16 = 36. Bit 15
    // is tested first, so the low bits of such a kind don't matter.
    size = 4 * ((3 * std::int64_t{n} + 1) / 2) + 16;
  } else if (kind == 63) {
    size = 16 * std::int64_t{n} + 4;
  } else {
    size = 12 * std::int64_t{n} + 4;
  }
  return size < 5 ? 4 : static_cast<std::uint64_t>(size);
}

Bytes dat_mesh_bytes(const DatMeshModel& mesh) {
  Bytes out;
  const auto n = static_cast<std::int32_t>(mesh.vertices.size());
  // A negative count tells the reader that extras follow: three vertices with extras give -3. An
  // override changes only this word, not the number of vertices written.
  const std::int32_t count = mesh.count_field ? *mesh.count_field : (mesh.extras.empty() ? n : -n);
  put_le32(out, 0, static_cast<std::uint32_t>(count));
  for (const auto& v : mesh.vertices) {
    append(out, le16(static_cast<std::uint16_t>(v.x)));
    append(out, le16(static_cast<std::uint16_t>(v.y)));
    append(out, le16(static_cast<std::uint16_t>(v.z)));
    append(out, le16(v.w));
  }
  if (!mesh.extras.empty()) {
    append(out, le32(0));
    for (const auto e : mesh.extras) append(out, le32(e));
  }
  for (const auto& g : mesh.groups) {
    append(out, le16(g.kind));
    append(out, le16(static_cast<std::uint16_t>(g.records.size())));
    // Records are held as 12 bytes whatever the kind; with bit 4 set the last eight are dropped.
    const std::size_t size = (g.kind & 0x10) != 0 ? 4 : 12;
    for (const auto& r : g.records)
      out.insert(out.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // 0xFFFF stands where the next group's kind would be and ends the list. Everything before it is
  // a multiple of 4 bytes long, so the padding adds two zeros.
  append(out, le16(0xFFFF));
  pad4(out);
  return out;
}

Bytes dat_parts_bytes(const DatPartsModel& parts) {
  Bytes out = le32(static_cast<std::uint32_t>(parts.points.size()));
  for (const auto& p : parts.points)
    for (const auto c : p) append(out, le32(static_cast<std::uint32_t>(c)));
  for (std::size_t i = 0; i < parts.points.size(); ++i) {
    const auto empty = std::vector<std::array<std::uint8_t, 44>>{};
    // A point without a list of its own still gets a count of zero, as the format has one list per
    // point; lists beyond the last point are not written.
    const auto& recs = i < parts.records.size() ? parts.records[i] : empty;
    append(out, le32(static_cast<std::uint32_t>(recs.size())));
    for (const auto& r : recs) out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

void DatBuilder::add_points(std::uint16_t kind,
                            const std::vector<std::array<std::int32_t, 3>>& points) {
  // The payload leaves out n and kind, which build() writes itself.
  Chunk c{kind, static_cast<std::int16_t>(points.size()), {}};
  for (const auto& p : points)
    for (const auto v : p) append(c.payload, le32(static_cast<std::uint32_t>(v)));
  chunks.push_back(std::move(c));
}

void DatBuilder::add_records(const std::vector<std::array<std::uint8_t, 16>>& records) {
  Chunk c{63, static_cast<std::int16_t>(records.size()), {}};
  for (const auto& r : records) c.payload.insert(c.payload.end(), r.begin(), r.end());
  chunks.push_back(std::move(c));
}

void DatBuilder::add_raw(std::uint16_t kind, std::int16_t n, const Bytes& payload) {
  Chunk c{kind, n, payload};
  // The chunk size counts the 4 header bytes, so they come off here: n = 1 with kind 65 leaves 16
  // - 4 = 12 payload bytes. Growing the payload fills it with zeros.
  c.payload.resize(dat_chunk_size(n, kind) - 4);
  chunks.push_back(std::move(c));
}

std::size_t DatBuilder::add_mesh(DatMeshModel mesh) {
  // Mesh, parts and raw models share one list, so the returned index counts all of them.
  models.emplace_back(std::move(mesh));
  return models.size() - 1;
}
std::size_t DatBuilder::add_parts(DatPartsModel parts) {
  models.emplace_back(std::move(parts));
  return models.size() - 1;
}
std::size_t DatBuilder::add_descriptor(Descriptor d) {
  descriptors.push_back(d);
  return descriptors.size() - 1;
}
std::size_t DatBuilder::add_object(std::uint8_t layer, Object o) {
  layers[layer & 1].push_back(o);
  return layer == 0 ? layers[0].size() - 1 : layers[0].size() + layers[1].size() - 1;
}

DatBuilder::Built DatBuilder::build() const {
  Built b;
  Bytes& out = b.bytes;
  append(out, le32(static_cast<std::uint32_t>(chunks.size())));
  for (const Chunk& c : chunks) {
    append(out, le16(static_cast<std::uint16_t>(c.n)));
    append(out, le16(c.kind));
    append(out, c.payload);
  }
  append(out, le32(static_cast<std::uint32_t>(blocks.size())));
  for (const auto& blk : blocks) out.insert(out.end(), blk.begin(), blk.end());

  // Where everything after the object layers lands.
  const std::uint64_t layer0_at = out.size();
  // The count word holds the last slot's index, so 14 means 15 slots. The sum is done in 32 bits
  // so that 0xFFFFFFFF wraps to 0 slots.
  const std::uint64_t special_values =
      special_count ? std::uint64_t{static_cast<std::uint32_t>(*special_count + 1u)}
                    : specials.size();
  // An object record is 20 bytes, and the extra one is the layer's terminator.
  b.special_at = layer0_at + 20 * (layers[0].size() + 1);
  const std::uint64_t layer1_at = b.special_at + 4 + 4 * special_values;
  std::uint64_t at = layer1_at + 20 * (layers[1].size() + 1);
  b.descriptors_at = at;
  for (const Descriptor& d : descriptors) {
    b.descriptors.push_back(at);
    // Position 12, angles 6, two bytes and the model offset 4 make 24; a scaled descriptor adds 6
    // for scale and 2 for word26.
    at += d.scaled ? 32 : 24;
  }
  // Mirrors the pad4 before the models are written; the two must stay in step.
  at = (at + 3) & ~std::uint64_t{3};
  b.models_at = at;
  std::vector<Bytes> model_bytes;
  for (const Model& m : models) {
    Bytes mb;
    if (const auto* mesh = std::get_if<DatMeshModel>(&m)) mb = dat_mesh_bytes(*mesh);
    if (const auto* parts = std::get_if<DatPartsModel>(&m)) mb = dat_parts_bytes(*parts);
    if (const auto* raw = std::get_if<Bytes>(&m)) mb = *raw;
    pad4(mb);
    b.models.push_back(at);
    at += mb.size();
    model_bytes.push_back(std::move(mb));
  }
  // Filled before any writing because a special slot may refer to a layer 1 object, which comes
  // later in the file.
  for (std::size_t i = 0; i < layers[0].size(); ++i) b.objects.push_back(layer0_at + 20 * i);
  for (std::size_t i = 0; i < layers[1].size(); ++i) b.objects.push_back(layer1_at + 20 * i);

  const auto write_layer = [&](const std::vector<Object>& objs) {
    for (const Object& o : objs) {
      for (const auto v : o.pos) append(out, le32(static_cast<std::uint32_t>(v)));
      append(out, le16(o.radius));
      out.push_back(o.flags);
      out.push_back(o.byte15);
      append(out, le32(o.descriptor ? static_cast<std::uint32_t>(b.descriptors.at(*o.descriptor))
                                    : o.descriptor_offset_raw));
    }
    out.resize(out.size() + 20);  // terminator
  };
  write_layer(layers[0]);
  // With no specials, 0 - 1 wraps to 0xFFFFFFFF, the value that means none.
  append(out,
         le32(special_count ? *special_count : static_cast<std::uint32_t>(specials.size() - 1)));
  for (std::uint64_t i = 0; i < special_values; ++i) {
    // An overriding count may exceed the list, and the surplus slots are written as empty; a
    // smaller count cuts the list short.
    const Special s = i < specials.size() ? specials[i] : Special{};
    append(out, le32(s.object ? static_cast<std::uint32_t>(b.objects.at(*s.object)) : s.raw));
  }
  write_layer(layers[1]);
  for (const Descriptor& d : descriptors) {
    for (const auto v : d.pos) append(out, le32(static_cast<std::uint32_t>(v)));
    for (const auto a : d.angles) append(out, le16(a));
    if (d.scaled) {
      for (const auto s : d.scale) append(out, le16(s));
    }
    out.push_back(d.bytes[0]);
    out.push_back(d.bytes[1]);
    if (d.scaled) append(out, le16(d.word26));
    append(out,
           le32(d.model ? static_cast<std::uint32_t>(b.models.at(*d.model)) : d.model_offset_raw));
  }
  pad4(out);
  for (const Bytes& mb : model_bytes) append(out, mb);

  b.vis_at = out.size();
  for (const VisRecord& v : vis) {
    // 260 is the two 16-bit words plus the 256-byte mask; 8 change bytes make 268.
    append(out, le16(v.size ? *v.size : static_cast<std::uint16_t>(260 + v.changes.size())));
    append(out, le16(v.word2));
    out.insert(out.end(), v.mask.begin(), v.mask.end());
    append(out, v.changes);
  }
  out.resize(out.size() + vis_padding);
  // The distance runs from the end of the file, tail word included, back to the first record, so
  // padding counts as well. One 268-byte record without padding gives 272.
  const std::int32_t tail_word =
      tail ? *tail : (vis.empty() ? -1 : static_cast<std::int32_t>(out.size() + 4 - b.vis_at));
  append(out, le32(static_cast<std::uint32_t>(tail_word)));
  return b;
}

DatBuilder dat_path_zone_course() {
  DatBuilder b;
  DatMeshModel mesh;
  mesh.vertices = {{0, 0, 0, 0}};
  const std::size_t m = b.add_mesh(mesh);
  const std::size_t d = b.add_descriptor({{}, {}, false, {}, {}, 0, m});
  b.add_object(0, {{0, 0, 9000}, 100, 0x01, 0, d});
  b.add_object(0, {{0, 0, 9500}, 100, 0x01, 0, d});
  b.add_points(64,
               {{-1000, -1000, -1000}, {1000, 1000, 10000}, {0, 0, 0}, {0, 0, 2000}, {0, 0, 4000}});
  DatBuilder::VisRecord v;
  v.mask[0] = 0x80;
  // Toggling 0x40 and then 0x80 in the first mask byte takes it from 0x80 to 0xC0 to 0x40: object
  // 0, both objects, then object 1 alone.
  v.changes = {0, 0, 0x40, 0, 0, 0, 0x80, 0};
  b.vis.push_back(v);
  return b;
}

}  // namespace gw::testkit
