// GIF frames through giflib, composed onto the logical screen frame by frame
// and handed over one at a time; decode_gif keeps them all.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "qh_base/try.hpp"
#include "qh_gui/gif_frames.hpp"
#include "qh_gui/image.hpp"

namespace qh_gui {
namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t take = std::min(static_cast<std::size_t>(std::max(n, 0)), r->bytes.size() - r->at);
  std::memcpy(out, r->bytes.data() + r->at, take);
  r->at += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::unexpected<ImageError> gif_error(int code) {
  const char* text = GifErrorString(code);
  return std::unexpected(ImageError{ImageErrorKind::Corrupt, std::string("GIF cannot be decoded: ") + (text ? text : "?")});
}

enum class Disposal : std::uint8_t { Keep, Background, Previous };

struct Control {
  int transparent = -1;
  Disposal disposal = Disposal::Keep;
  std::chrono::milliseconds delay{0};
};

Control read_control(const GifByteType* ext) {
  Control c;
  if (ext == nullptr || ext[0] < 4) return c;
  const int packed = ext[1];
  c.delay = std::chrono::milliseconds((ext[2] | (ext[3] << 8)) * 10);
  if ((packed & 1) != 0) c.transparent = ext[4];
  switch ((packed >> 2) & 7) {
    case 2: c.disposal = Disposal::Background; break;
    case 3: c.disposal = Disposal::Previous; break;
    default: c.disposal = Disposal::Keep; break;
  }
  return c;
}

// Reads one frame's indices into `indices` (rows top first); false on a read error.
bool read_indices(GifFileType* gif, std::vector<GifPixelType>& indices) {
  const int w = gif->Image.Width;
  const int h = gif->Image.Height;
  indices.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  auto row = [&](int y) { return indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w); };
  if (gif->Image.Interlace) {
    constexpr int start[] = {0, 4, 2, 1};
    constexpr int step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = start[pass]; y < h; y += step[pass]) {
        if (DGifGetLine(gif, row(y), w) != GIF_OK) return false;
      }
    }
  } else {
    for (int y = 0; y < h; ++y) {
      if (DGifGetLine(gif, row(y), w) != GIF_OK) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::size_t, ImageError> read_gif_frames(std::span<const std::uint8_t> bytes, const ImageLimits& limits,
                                                       const GifFrameSink& sink) {
  auto info = QH_TRY(read_image_info(bytes));
  if (info.format != ImageFormat::Gif) return std::unexpected(ImageError{ImageErrorKind::UnknownFormat, "not a GIF"});
  QH_TRY_VOID(check_image_limits(info, limits));

  Reader reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_bytes, &error));
  if (!gif) return gif_error(error);

  const int width = gif->SWidth;
  const int height = gif->SHeight;
  const ImageInfo screen{ImageFormat::Gif, static_cast<std::uint32_t>(std::max(width, 0)),
                         static_cast<std::uint32_t>(std::max(height, 0))};
  QH_TRY_VOID(check_image_limits(screen, limits));
  QH_TRY_VOID(check_image_work(bytes, limits));
  const std::size_t canvas_px = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Every pixel is either opaque or all zero (transparent black), so the
  // canvas is already premultiplied and is handed over as it is.
  Pixels frame{width, height, std::vector<std::uint8_t>(canvas_px * 4, 0)};
  std::vector<std::uint8_t>& canvas = frame.rgba;
  std::vector<std::uint8_t> saved;
  std::vector<GifPixelType> indices;
  std::size_t handed = 0;
  std::uint64_t work = 0;
  Control control;

  auto failed = [&](int code) -> std::expected<std::size_t, ImageError> {
    if (handed > 0) return handed;  // keep what was read
    return gif_error(code);
  };

  while (handed < limits.max_frames) {
    if (limits.stop && limits.stop()) return std::unexpected(ImageError{ImageErrorKind::Corrupt, "GIF decoding was stopped"});
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return failed(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return failed(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE) control = read_control(ext);
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return failed(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) != GIF_OK) return failed(gif->Error);
    const GifImageDesc& d = gif->Image;
    const ImageInfo frame_info{ImageFormat::Gif, static_cast<std::uint32_t>(std::max(d.Width, 0)),
                               static_cast<std::uint32_t>(std::max(d.Height, 0))};
    if (auto ok = check_image_limits(frame_info, limits); !ok) {
      if (handed > 0) break;
      return std::unexpected(ok.error());
    }
    // The file was checked as a whole before; this holds where the decoder
    // reads it otherwise.
    work += canvas_px + std::uint64_t{frame_info.width} * frame_info.height;
    if (work > limits.max_gif_work) {
      return std::unexpected(ImageError{ImageErrorKind::TooLarge, "GIF frames handle too many pixels"});
    }
    if (!read_indices(gif.get(), indices)) return failed(gif->Error);
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) return failed(D_GIF_ERR_NO_COLOR_MAP);

    if (control.disposal == Disposal::Previous) saved = canvas;
    for (int y = 0; y < d.Height; ++y) {
      const int cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= width) continue;
        const int index = indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width) + static_cast<std::size_t>(x)];
        if (index == control.transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* px = canvas.data() + (static_cast<std::size_t>(cy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(cx)) * 4;
        px[0] = c.Red;
        px[1] = c.Green;
        px[2] = c.Blue;
        px[3] = 255;
      }
    }
    ++handed;
    if (!sink(frame, control.delay)) break;

    if (control.disposal == Disposal::Background) {
      for (int y = std::max(d.Top, 0); y < std::min(d.Top + d.Height, height); ++y) {
        for (int x = std::max(d.Left, 0); x < std::min(d.Left + d.Width, width); ++x) {
          std::memset(canvas.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4, 0, 4);
        }
      }
    } else if (control.disposal == Disposal::Previous && !saved.empty()) {
      canvas = saved;
    }
    control = Control{};
  }
  if (handed == 0) return std::unexpected(ImageError{ImageErrorKind::Corrupt, "GIF has no frames"});
  return handed;
}

std::expected<GifAnimation, ImageError> decode_gif(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  GifAnimation out;
  std::uint64_t budget = limits.max_total_pixels;
  auto read = read_gif_frames(bytes, limits, [&](const Pixels& frame, std::chrono::milliseconds delay) {
    out.width = frame.width;
    out.height = frame.height;
    out.frames.push_back(GifFrame{frame, delay});
    const auto px = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
    budget = px > budget ? 0 : budget - px;
    return px <= budget;  // the next frame fits the pixel budget
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace qh_gui
