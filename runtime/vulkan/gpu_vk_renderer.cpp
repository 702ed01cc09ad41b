// The Vulkan backend: start-up through SDL's Vulkan loader, the device, the
// swapchain and two frame slots, the VRAM colour image (RGBA8 at the
// internal scale) and the raw mirror (R16_UINT at 1x), the staging ring,
// the upload queue that brings CPU writes into both, the span program that
// draws every primitive into the colour image, the present pass and the
// performance ring.
//
// A VRAM word w becomes R = (w & 31) * 8, G = (w >> 5 & 31) * 8, B = (w >> 10
// & 31) * 8 and A = 255 when bit 15 is set; packing back takes each channel
// c (0..1) as (c * 255 + 0.5) >> 3, so a round trip returns every word.
//
// Every VkResult is checked: a failure during start-up fails the start with
// one line (the software renderer then draws); later it marks the device
// lost with one line. Fence waits and acquires have finite timeouts.
#include "vulkan/vk_renderer.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/env_switches.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "vulkan/vk_mirror.h"
#include "vk_spans.h"
#include "shaders/span_frag.h"
#include "shaders/span_vert.h"
#include "shaders/present_frag.h"
#include "shaders/present_vert.h"

namespace {

// A zeroed Vulkan record of its structure type.
template <typename T>
T vk_struct(VkStructureType type) {
  T v{};
  v.sType = type;
  return v;
}

constexpr uint64_t kTimeoutNs = 2000000000ull;  // 2 s: a wait past it is a lost device

#define VK_FN(name) PFN_##name p_##name = nullptr;
#define VK_GLOBAL_FNS(X) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)
#define VK_INSTANCE_FNS(X)                                                                                      \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                        \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                         \
  X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                             \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                       \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)  \
  X(vkGetPhysicalDeviceFeatures)
#define VK_DEVICE_FNS(X)                                                                                        \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)         \
  X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)            \
  X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory) X(vkCreateBuffer)    \
  X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) \
  X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool)         \
  X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer)             \
  X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateFence)          \
  X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences) X(vkCmdPipelineBarrier) X(vkCmdClearColorImage)         \
  X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCreateImageView)                 \
  X(vkDestroyImageView) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                     \
  X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)            \
  X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout)   \
  X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)                          \
  X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler) X(vkDestroySampler)                  \
  X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets)                 \
  X(vkCmdBindVertexBuffers) X(vkCmdDraw) X(vkCmdPushConstants) X(vkCmdSetViewport) X(vkCmdSetScissor)
VK_GLOBAL_FNS(VK_FN)
VK_INSTANCE_FNS(VK_FN)
VK_DEVICE_FNS(VK_FN)
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
PFN_vkCreateDebugUtilsMessengerEXT p_vkCreateDebugUtilsMessengerEXT = nullptr;
PFN_vkDestroyDebugUtilsMessengerEXT p_vkDestroyDebugUtilsMessengerEXT = nullptr;

struct Staging {
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  void* map = nullptr;
  int in_use = 0;
};

struct Image {
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

struct State {
  SDL_Window* win = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  uint32_t qfam = 0;
  VkPhysicalDeviceMemoryProperties memprops{};
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool cmd_pool = VK_NULL_HANDLE, work_pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd[2] = {};
  VkCommandBuffer work = VK_NULL_HANDLE;
  int work_pending = 0;
  VkSemaphore sem_acquire[2] = {}, sem_render[2] = {};
  VkFence fence[2] = {};
  uint32_t frame_idx = 0;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat sc_format = VK_FORMAT_UNDEFINED;
  VkExtent2D sc_extent{};
  uint32_t sc_count = 0;
  VkImage sc_images[8] = {};
  Image vram, raw, up;
  Staging staging[16];
  std::vector<Staging> pending;  // copies recorded, buffers not yet free
  int ctx_ok = 0, ready = 0, lost = 0;
  int read_failed_logged = 0, acquire_failed_logged = 0;
  int last_rect[4] = {};
  // The cached CPU picture.
  Image cpres;
  int cpres_w = 0, cpres_h = 0;
  // Drawing: the span program into the VRAM colour image, texels from the
  // raw mirror.
  VkImageView vram_view = VK_NULL_HANDLE, raw_view = VK_NULL_HANDLE;
  VkRenderPass rpass = VK_NULL_HANDLE;
  VkFramebuffer fbo = VK_NULL_HANDLE;
  VkSampler samp = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
  VkDescriptorPool dpool = VK_NULL_HANDLE;
  VkDescriptorSet ds = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
  VkPipeline pipe[2] = {};  // 0 F + B x factor (dual source), 1 B - F
  Staging arena;  // the spans, persistently mapped
  tav_vk::VkSpan* arena_map = nullptr;
  // The present pass: the picture sampled into the letterboxed rectangle.
  VkShaderModule pp_vs = VK_NULL_HANDLE, pp_fs = VK_NULL_HANDLE;
  VkSampler pp_samp[2] = {};  // nearest, linear
  VkDescriptorSetLayout pp_dsl = VK_NULL_HANDLE;
  VkDescriptorPool pp_pool = VK_NULL_HANDLE;
  VkDescriptorSet pp_ds[2] = {};  // the VRAM view with either sampler
  VkPipelineLayout pp_pl = VK_NULL_HANDLE;
  VkRenderPass pp_rp = VK_NULL_HANDLE;  // of the swapchain's format
  VkPipeline pp_pipe = VK_NULL_HANDLE;
  VkImageView pp_views[8] = {};
  VkFramebuffer pp_fbs[8] = {};
  int pp_failed = 0;
  // The overlay pixels of a present, one buffer per frame slot (the
  // slot's fence frees it); each grows, never shrinks.
  Staging osd[2];
};
State s;

int s_present_mode_req = 1;
int s_aspect_num = 4, s_aspect_den = 3;
int s_scale = 1;
// Widescreen surfaces (see their section): width and margin in 1x pixels
// (0: off), the base last targeted, whether a target is current.
int s_wide_w = 0, s_wide_offset = 0;  // 1x pixels; 0: off
int s_wide_cur_base = -1;
int s_wide_target = 0;  // a target is current
uint16_t* s_vram = nullptr;
VkbUploadQueue s_up{};
int s_depth24_skip = 0;
VkbPerfRing s_perf{};
VkbFrameStats s_cur{};
uint64_t s_validation_errors = 0;
int s_validation_active = 0;
const VkRendererHostHooks* s_hooks = nullptr;

void telemetry_compose(int w, int h) {
  if (s_hooks && s_hooks->telemetry_compose) s_hooks->telemetry_compose(3, s_scale, 0, 0, w, h, 0, 0);
}
void telemetry_present(int ok) {
  if (s_hooks && s_hooks->telemetry_present) s_hooks->telemetry_present(ok);
}

void msg(const char* text) {
  std::printf("tavrun: vulkan: %s\n", text);
  std::fflush(stdout);
}

// One line, then nothing more is drawn.
void mark_lost(const char* what, VkResult r) {
  if (s.lost) return;
  s.lost = 1;
  std::printf("tavrun: vulkan: %s failed (VkResult %d); the device is lost, nothing more is drawn\n", what,
              static_cast<int>(r));
  std::fflush(stdout);
}

uint64_t us_now() {
  return static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e6 /
                               static_cast<double>(SDL_GetPerformanceFrequency()));
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* d,
                                            void*) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    s_validation_errors++;
    std::printf("tavrun: vulkan: validation: %s\n", d && d->pMessage ? d->pMessage : "?");
    std::fflush(stdout);
  }
  return VK_FALSE;
}

int memory_type(uint32_t bits, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < s.memprops.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (s.memprops.memoryTypes[i].propertyFlags & want) == want) return static_cast<int>(i);
  return -1;
}

// ---- Images and buffers ----

bool make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, Image* out) {
  VkImageCreateInfo ci = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {w, h, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(s.dev, &ci, nullptr, &out->img) != VK_SUCCESS) return msg("image create failed"), false;
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(s.dev, out->img, &req);
  const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return msg("no device-local memory"), false;
  VkMemoryAllocateInfo ai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = static_cast<uint32_t>(type);
  if (p_vkAllocateMemory(s.dev, &ai, nullptr, &out->mem) != VK_SUCCESS) return msg("image memory alloc failed"), false;
  if (p_vkBindImageMemory(s.dev, out->img, out->mem, 0) != VK_SUCCESS) return msg("image memory bind failed"), false;
  out->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

void destroy_image(Image* i) {
  if (i->img) p_vkDestroyImage(s.dev, i->img, nullptr);
  if (i->mem) p_vkFreeMemory(s.dev, i->mem, nullptr);
  *i = Image{};
}

void destroy_staging(Staging* b) {
  if (b->map) p_vkUnmapMemory(s.dev, b->mem);
  if (b->buf) p_vkDestroyBuffer(s.dev, b->buf, nullptr);
  if (b->mem) p_vkFreeMemory(s.dev, b->mem, nullptr);
  *b = Staging{};
}

// A buffer in host-visible, coherent memory, mapped whole; on failure
// nothing is left.
bool create_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, Staging* out) {
  Staging b;
  VkBufferCreateInfo ci = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  ci.size = size;
  ci.usage = usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateBuffer(s.dev, &ci, nullptr, &b.buf) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  p_vkGetBufferMemoryRequirements(s.dev, b.buf, &req);
  const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo ai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = static_cast<uint32_t>(type);
  if (type < 0 || p_vkAllocateMemory(s.dev, &ai, nullptr, &b.mem) != VK_SUCCESS ||
      p_vkBindBufferMemory(s.dev, b.buf, b.mem, 0) != VK_SUCCESS ||
      p_vkMapMemory(s.dev, b.mem, 0, VK_WHOLE_SIZE, 0, &b.map) != VK_SUCCESS) {
    destroy_staging(&b);
    return false;
  }
  b.size = size;
  *out = b;
  return true;
}

// The smallest free ring buffer that fits, else a new one (kept in the
// ring when a slot is empty, a one-off otherwise).
bool make_staging(VkDeviceSize size, Staging* out) {
  int best = -1;
  for (int i = 0; i < 16; ++i)
    if (s.staging[i].buf && !s.staging[i].in_use && s.staging[i].size >= size &&
        (best < 0 || s.staging[i].size < s.staging[best].size))
      best = i;
  if (best >= 0) {
    s.staging[best].in_use = 1;
    *out = s.staging[best];
    return true;
  }
  Staging b;
  if (!create_host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b)) return false;
  b.size = size;
  b.in_use = 1;
  s_cur.alloc++;
  s_cur.alloc_kb += static_cast<uint32_t>(size / 1024);
  for (int i = 0; i < 16; ++i)
    if (!s.staging[i].buf) {
      s.staging[i] = b;
      break;
    }
  *out = b;
  return true;
}

void staging_release(const Staging& b) {
  for (int i = 0; i < 16; ++i)
    if (s.staging[i].buf == b.buf) {
      s.staging[i].in_use = 0;
      return;
    }
  Staging one = b;
  destroy_staging(&one);
}

// ---- The work command buffer and the synchronisation point ----

VkCommandBuffer work() {
  s_cur.oneshot++;
  if (s.work) return s.work;
  VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ai.commandPool = s.work_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  if (p_vkAllocateCommandBuffers(s.dev, &ai, &s.work) != VK_SUCCESS) return s.work = VK_NULL_HANDLE;
  VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (p_vkBeginCommandBuffer(s.work, &bi) != VK_SUCCESS) {
    p_vkFreeCommandBuffers(s.dev, s.work_pool, 1, &s.work);
    s.work = VK_NULL_HANDLE;
  }
  return s.work;
}

void arena_compact();

// Recorded work reaches the device only here: submitted and drained.
bool gpu_sync() {
  s_cur.sync++;
  bool ok = true;
  if (s.work) {
    VkResult r = p_vkEndCommandBuffer(s.work);
    if (r == VK_SUCCESS) {
      VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
      si.commandBufferCount = 1;
      si.pCommandBuffers = &s.work;
      r = p_vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE);
      s_cur.submit++;
    }
    if (r != VK_SUCCESS) mark_lost("vkQueueSubmit(work)", r), ok = false;
    s.work = VK_NULL_HANDLE;
  }
  if (s.work_pending) {
    const uint64_t t0 = us_now();
    const VkResult r = p_vkQueueWaitIdle(s.queue);
    s_cur.wait_us += static_cast<uint32_t>(us_now() - t0);
    if (r != VK_SUCCESS) mark_lost("vkQueueWaitIdle", r), ok = false;
    p_vkResetCommandPool(s.dev, s.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    s.work_pending = 0;
  }
  for (const Staging& b : s.pending) staging_release(b);
  s.pending.clear();
  if (ok) arena_compact();
  return ok;
}

void later_release(const Staging& b) {
  if (s.pending.size() >= 1024) gpu_sync();
  s.pending.push_back(b);
}

void barrier(VkCommandBuffer cmd, Image* img, VkImageLayout to) {
  if (img->layout == to) return;
  auto side = [](VkImageLayout l, VkPipelineStageFlags* stage, VkAccessFlags* access) {
    switch (l) {
      case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: *stage = VK_PIPELINE_STAGE_TRANSFER_BIT, *access = VK_ACCESS_TRANSFER_READ_BIT; break;
      case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: *stage = VK_PIPELINE_STAGE_TRANSFER_BIT, *access = VK_ACCESS_TRANSFER_WRITE_BIT; break;
      case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
      case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, *access = VK_ACCESS_SHADER_READ_BIT;
        break;
      default: *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, *access = 0; break;
    }
  };
  VkImageMemoryBarrier b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  VkPipelineStageFlags src = 0, dst = 0;
  side(img->layout, &src, &b.srcAccessMask);
  side(to, &dst, &b.dstAccessMask);
  if (to == VK_IMAGE_LAYOUT_UNDEFINED) dst = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  b.oldLayout = img->layout;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img->img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
  img->layout = to;
}

// ---- Uploads ----

void upq_add(int x0, int y0, int x1, int y1);
void flush_batch();

void flush_cpu_upload() {
  flush_batch();  // the primitives before the writes are drawn before them
  if (!s.ready || s.lost || !s_vram || s_up.n == 0) return;
  VkbUploadQueue q = s_up;
  s_up.n = 0;
  s_cur.upload++;
  uint64_t words = 0;
  for (int i = 0; i < q.n; ++i) {
    const VkbDirtyRect& r = q.r[i];
    words += (static_cast<uint64_t>(r.x1 - r.x0 + 1) * static_cast<uint64_t>(r.y1 - r.y0 + 1) + 1) & ~1ull;
  }
  if (!words) return;
  Staging a, b;
  if (!make_staging(words * 2, &a)) return;  // lost until the area is written again; the CPU copy keeps it
  if (!make_staging(words * 4, &b)) {
    later_release(a);
    return;
  }
  VkCommandBuffer cmd = work();
  if (!cmd) {
    later_release(a);
    later_release(b);
    return;
  }
  std::vector<VkBufferImageCopy> ra(static_cast<size_t>(q.n)), rb(static_cast<size_t>(q.n));
  uint64_t off = 0;
  for (int i = 0; i < q.n; ++i) {
    const VkbDirtyRect& r = q.r[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    uint16_t* wa = static_cast<uint16_t*>(a.map) + off;
    uint32_t* wb = static_cast<uint32_t*>(b.map) + off;
    for (int y = 0; y < h; ++y) {
      const uint16_t* src = s_vram + static_cast<size_t>(r.y0 + y) * 1024 + r.x0;
      std::memcpy(wa + static_cast<size_t>(y) * w, src, static_cast<size_t>(w) * 2);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = src[x];
        wb[static_cast<size_t>(y) * w + x] =
            ((v & 31u) << 3) | (((v >> 5) & 31u) << 11) | (((v >> 10) & 31u) << 19) | (v & 0x8000u ? 0xFF000000u : 0u);
      }
    }
    VkBufferImageCopy c{};
    c.bufferOffset = off * 2;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {r.x0, r.y0, 0};
    c.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    ra[static_cast<size_t>(i)] = c;
    c.bufferOffset = off * 4;
    rb[static_cast<size_t>(i)] = c;
    off += (static_cast<uint64_t>(w) * h + 1) & ~1ull;
  }
  barrier(cmd, &s.raw, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cmd, a.buf, s.raw.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(q.n), ra.data());
  barrier(cmd, &s.raw, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (s_scale == 1) {
    barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cmd, b.buf, s.vram.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(q.n),
                             rb.data());
  } else {
    // Each word becomes a block of scale x scale pixels (nearest).
    barrier(cmd, &s.up, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cmd, b.buf, s.up.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(q.n),
                             rb.data());
    barrier(cmd, &s.up, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    std::vector<VkImageBlit> bl(static_cast<size_t>(q.n));
    for (int i = 0; i < q.n; ++i) {
      const VkbDirtyRect& r = q.r[i];
      VkImageBlit& b2 = bl[static_cast<size_t>(i)];
      b2.srcSubresource = b2.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      b2.srcOffsets[0] = {r.x0, r.y0, 0};
      b2.srcOffsets[1] = {r.x1 + 1, r.y1 + 1, 1};
      b2.dstOffsets[0] = {r.x0 * s_scale, r.y0 * s_scale, 0};
      b2.dstOffsets[1] = {(r.x1 + 1) * s_scale, (r.y1 + 1) * s_scale, 1};
      s_cur.blit++;
    }
    p_vkCmdBlitImage(cmd, s.up.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.vram.img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(q.n), bl.data(), VK_FILTER_NEAREST);
  }
  barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s.work_pending = 1;
  later_release(a);
  later_release(b);
}

void upq_add(int x0, int y0, int x1, int y1) {
  if (vkb_upq_add(&s_up, x0, y0, x1, y1)) {
    if (s.ready && !s.lost) {
      flush_batch();
      flush_cpu_upload();
      vkb_upq_add(&s_up, x0, y0, x1, y1);
    } else {
      vkb_upq_add_bounding(&s_up, x0, y0, x1, y1);
    }
  }
}

void upq_add_cb(void*, int x0, int y0, int x1, int y1) { upq_add(x0, y0, x1, y1); }

// The 24-bit rule: entering or leaving 24-bit mode forgets the pending
// uploads (24-bit pictures are presented from the CPU copy).
void depth24_transition() {
  const int now = gpu_display_is_depth24();
  if (now && !s_depth24_skip) {
    s_up.n = 0;
    s_depth24_skip = 1;
  } else if (!now && s_depth24_skip) {
    s_up.n = 0;
    gpu_depth24_upload_span_reset();
    s_depth24_skip = 0;
    upq_add(0, 0, 1023, 511);  // the frames skipped while 24-bit come up now
  }
}

// ---- Drawing on the device ----
//
// Primitives become spans (vk_spans.h) in a host-visible arena; a batch is
// the run of spans since the last draw and is drawn as instanced strips of
// the span program into the VRAM colour image. The software rasteriser
// still draws every primitive into the CPU copy, which stays authoritative
// (reads, copies, the 24-bit display and state saves use it); the device
// image is what is presented. Texels and CLUT entries come from the raw
// mirror, refreshed from the CPU copy before a primitive reads an area
// drawn since the last refresh (the CPU copy then holds exactly what was
// drawn before that primitive).

constexpr uint32_t kArenaSpans = 32768;

struct Push {
  int32_t scale;
  int32_t pass;  // 0 every fragment, 1 those that do not blend, 2 those that blend
  float aoff;
  int32_t pad;
};

uint32_t s_abase = 0, s_acount = 0;  // first span not yet drawn, spans since
// How the open batch is drawn: 0 one draw, dual-source add; 1 one draw,
// reverse subtract (untextured B - F); 2 two draws, opaque texels then the
// subtracted ones (one textured primitive). -1 when empty.
int s_bmode = -1;
int s_btex = 0;  // the open batch holds a textured primitive ("tex", else "geo")
tav_vk::SpanBox s_rawdirty;  // drawn on the device since the raw mirror was refreshed
std::vector<tav_vk::VkSpan> s_prim;  // the primitive being added

bool make_view(VkImage img, VkFormat format, VkImageView* out) {
  VkImageViewCreateInfo ci = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  ci.image = img;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = format;
  ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return p_vkCreateImageView(s.dev, &ci, nullptr, out) == VK_SUCCESS;
}

VkShaderModule make_module(const uint32_t* words, size_t bytes) {
  VkShaderModuleCreateInfo ci = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  ci.codeSize = bytes;
  ci.pCode = words;
  VkShaderModule m = VK_NULL_HANDLE;
  if (p_vkCreateShaderModule(s.dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

// Objects both programs make alike: a sampler (clamped, no mipmaps), a set
// layout of one combined image sampler for the fragment stage, a set
// written with an image in shader-read-only layout, and a layout of that
// set and a fragment push-constant record.
bool make_sampler(VkFilter filter, VkSampler* out) {
  VkSamplerCreateInfo sc = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sc.magFilter = sc.minFilter = filter;
  sc.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sc.addressModeU = sc.addressModeV = sc.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  return p_vkCreateSampler(s.dev, &sc, nullptr, out) == VK_SUCCESS;
}

bool make_sampler_set_layout(VkDescriptorSetLayout* out) {
  VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo dl =
      vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  dl.bindingCount = 1;
  dl.pBindings = &b;
  return p_vkCreateDescriptorSetLayout(s.dev, &dl, nullptr, out) == VK_SUCCESS;
}

void write_image_set(VkDescriptorSet set, VkSampler sampler, VkImageView view) {
  VkDescriptorImageInfo ii{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  p_vkUpdateDescriptorSets(s.dev, 1, &w, 0, nullptr);
}

bool make_pipeline_layout(VkDescriptorSetLayout dsl, uint32_t push_bytes, VkPipelineLayout* out) {
  VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes};
  VkPipelineLayoutCreateInfo pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &dsl;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &pr;
  return p_vkCreatePipelineLayout(s.dev, &pl, nullptr, out) == VK_SUCCESS;
}

// A graphics pipeline of two stages: one viewport and scissor (dynamic),
// filled triangles without culling, one sample, one colour attachment
// blended as given; no depth or stencil.
VkPipeline make_graphics_pipeline(VkShaderModule vs, VkShaderModule fs, const VkPipelineVertexInputStateCreateInfo& vi,
                                  VkPrimitiveTopology topology, const VkPipelineColorBlendAttachmentState& blend,
                                  VkPipelineLayout layout, VkRenderPass pass) {
  VkPipelineShaderStageCreateInfo st[2];
  for (int i = 0; i < 2; ++i) {
    st[i] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    st[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    st[i].module = i ? fs : vs;
    st[i].pName = "main";
  }
  VkPipelineInputAssemblyStateCreateInfo ia =
      vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = topology;
  VkPipelineViewportStateCreateInfo vp =
      vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs =
      vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms =
      vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendStateCreateInfo cb =
      vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy =
      vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo ci = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  ci.stageCount = 2;
  ci.pStages = st;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = layout;
  ci.renderPass = pass;
  VkPipeline p = VK_NULL_HANDLE;
  if (p_vkCreateGraphicsPipelines(s.dev, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
  return p;
}

constexpr VkColorComponentFlags kAllChannels =
    VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

// The span program's pipeline: F + B x factor (the fragment's second
// output), or B - F.
VkPipeline make_pipeline(bool subtract) {
  VkVertexInputBindingDescription bind{0, sizeof(tav_vk::VkSpan), VK_VERTEX_INPUT_RATE_INSTANCE};
  VkVertexInputAttributeDescription attrs[tav_vk::kSpanAttributes];
  for (uint32_t i = 0; i < tav_vk::kSpanAttributes; ++i) {
    const bool real = tav_vk::span_attribute_is_float(i);
    attrs[i] = {i, 0, real ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R32G32B32A32_SINT, i * 16};
  }
  VkPipelineVertexInputStateCreateInfo vi =
      vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &bind;
  vi.vertexAttributeDescriptionCount = tav_vk::kSpanAttributes;
  vi.pVertexAttributeDescriptions = attrs;
  VkPipelineColorBlendAttachmentState ba{};
  ba.blendEnable = VK_TRUE;
  ba.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  ba.dstColorBlendFactor = subtract ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_SRC1_COLOR;
  ba.colorBlendOp = subtract ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
  ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  ba.alphaBlendOp = VK_BLEND_OP_ADD;
  ba.colorWriteMask = kAllChannels;
  return make_graphics_pipeline(s.vs, s.fs, vi, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, ba, s.layout, s.rpass);
}

// The views, render pass, framebuffer, descriptor set, programs, the two
// pipelines and the span arena; one line and false at the first failure.
bool create_draw_resources() {
  if (!make_view(s.vram.img, VK_FORMAT_R8G8B8A8_UNORM, &s.vram_view)) return msg("vram image view failed"), false;
  if (!make_view(s.raw.img, VK_FORMAT_R16_UINT, &s.raw_view)) return msg("raw mirror view failed"), false;
  VkAttachmentDescription at{};
  at.format = VK_FORMAT_R8G8B8A8_UNORM;
  at.samples = VK_SAMPLE_COUNT_1_BIT;
  at.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  at.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  at.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  at.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  at.initialLayout = at.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkRenderPassCreateInfo rp = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = 1;
  rp.pAttachments = &at;
  rp.subpassCount = 1;
  rp.pSubpasses = &sub;
  if (p_vkCreateRenderPass(s.dev, &rp, nullptr, &s.rpass) != VK_SUCCESS) return msg("render pass failed"), false;
  const uint32_t k = static_cast<uint32_t>(s_scale);
  VkFramebufferCreateInfo fb = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = s.rpass;
  fb.attachmentCount = 1;
  fb.pAttachments = &s.vram_view;
  fb.width = 1024 * k;
  fb.height = 512 * k;
  fb.layers = 1;
  if (p_vkCreateFramebuffer(s.dev, &fb, nullptr, &s.fbo) != VK_SUCCESS) return msg("framebuffer failed"), false;
  if (!make_sampler(VK_FILTER_NEAREST, &s.samp)) return msg("sampler failed"), false;
  if (!make_sampler_set_layout(&s.dsl)) return msg("dsl tex"), false;
  VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo dp = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dp.maxSets = 1;
  dp.poolSizeCount = 1;
  dp.pPoolSizes = &ps;
  if (p_vkCreateDescriptorPool(s.dev, &dp, nullptr, &s.dpool) != VK_SUCCESS) return msg("desc pool"), false;
  VkDescriptorSetAllocateInfo da = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  da.descriptorPool = s.dpool;
  da.descriptorSetCount = 1;
  da.pSetLayouts = &s.dsl;
  if (p_vkAllocateDescriptorSets(s.dev, &da, &s.ds) != VK_SUCCESS) return msg("desc set alloc"), false;
  write_image_set(s.ds, s.samp, s.raw_view);
  if (!make_pipeline_layout(s.dsl, sizeof(Push), &s.layout)) return msg("pl tex"), false;
  s.vs = make_module(k_span_vert, sizeof k_span_vert);
  s.fs = make_module(k_span_frag, sizeof k_span_frag);
  if (!s.vs || !s.fs) return msg("shader module failed"), false;
  for (int i = 0; i < 2; ++i)
    if (!(s.pipe[i] = make_pipeline(i == 1))) return msg("graphics pipeline create failed"), false;
  if (!create_host_buffer(sizeof(tav_vk::VkSpan) * kArenaSpans, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &s.arena))
    return msg("vertex buffer failed"), false;
  s.arena_map = static_cast<tav_vk::VkSpan*>(s.arena.map);
  s_abase = s_acount = 0;
  s_bmode = -1;
  s_btex = 0;
  s_rawdirty = tav_vk::SpanBox{};
  return true;
}

void destroy_draw_resources() {
  for (VkPipeline& p : s.pipe)
    if (p) p_vkDestroyPipeline(s.dev, p, nullptr), p = VK_NULL_HANDLE;
  if (s.vs) p_vkDestroyShaderModule(s.dev, s.vs, nullptr);
  if (s.fs) p_vkDestroyShaderModule(s.dev, s.fs, nullptr);
  if (s.layout) p_vkDestroyPipelineLayout(s.dev, s.layout, nullptr);
  if (s.dpool) p_vkDestroyDescriptorPool(s.dev, s.dpool, nullptr);
  if (s.dsl) p_vkDestroyDescriptorSetLayout(s.dev, s.dsl, nullptr);
  if (s.samp) p_vkDestroySampler(s.dev, s.samp, nullptr);
  if (s.fbo) p_vkDestroyFramebuffer(s.dev, s.fbo, nullptr);
  if (s.rpass) p_vkDestroyRenderPass(s.dev, s.rpass, nullptr);
  if (s.vram_view) p_vkDestroyImageView(s.dev, s.vram_view, nullptr);
  if (s.raw_view) p_vkDestroyImageView(s.dev, s.raw_view, nullptr);
  destroy_staging(&s.arena);
  s.arena_map = nullptr;
  s_abase = s_acount = 0;
  s_bmode = -1;
}

// Records the open batch.
void flush_batch() {
  if (!s_acount) return;
  const uint32_t first = s_abase, n = s_acount;
  const int mode = s_bmode;
  const int textured = s_btex;
  s_abase += n;
  s_acount = 0;
  s_bmode = -1;
  s_btex = 0;
  if (!s.ready || s.lost) return;
  VkCommandBuffer cmd = work();
  if (!cmd) return;
  if (textured) s_cur.tex++;
  else s_cur.geo++;
  barrier(cmd, &s.raw, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  const uint32_t k = static_cast<uint32_t>(s_scale);
  VkRenderPassBeginInfo bi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  bi.renderPass = s.rpass;
  bi.framebuffer = s.fbo;
  bi.renderArea = {{0, 0}, {1024 * k, 512 * k}};
  p_vkCmdBeginRenderPass(cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport vp{0, 0, static_cast<float>(1024 * k), static_cast<float>(512 * k), 0, 1};
  p_vkCmdSetViewport(cmd, 0, 1, &vp);
  p_vkCmdSetScissor(cmd, 0, 1, &bi.renderArea);
  p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout, 0, 1, &s.ds, 0, nullptr);
  const VkDeviceSize off = 0;
  p_vkCmdBindVertexBuffers(cmd, 0, 1, &s.arena.buf, &off);
  Push push{static_cast<int32_t>(s_scale), 0, sw_filter_sample_offset(1), 0};
  auto draw = [&](int pipe, int pass) {
    push.pass = pass;
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipe[pipe]);
    p_vkCmdPushConstants(cmd, s.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    p_vkCmdDraw(cmd, 4, n, 0, first);
  };
  if (mode == 2) {
    draw(0, 1);
    draw(1, 2);
  } else {
    draw(mode == 1 ? 1 : 0, 0);
  }
  p_vkCmdEndRenderPass(cmd);
  barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s.work_pending = 1;
}

// The raw mirror's drawn area written again from the CPU copy.
void refresh_raw() {
  if (!s_rawdirty.valid) return;
  flush_batch();
  const tav_vk::SpanBox b = s_rawdirty;
  s_rawdirty = tav_vk::SpanBox{};
  if (!s.ready || s.lost || !s_vram) return;
  const int x0 = std::clamp(b.x0, 0, 1023), x1 = std::clamp(b.x1, 0, 1023);
  const int y0 = std::clamp(b.y0, 0, 511), y1 = std::clamp(b.y1, 0, 511);
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  Staging a;
  if (!make_staging(static_cast<VkDeviceSize>(w) * h * 2, &a)) return;
  VkCommandBuffer cmd = work();
  if (!cmd) return later_release(a);
  s_cur.pack++;
  uint16_t* out = static_cast<uint16_t*>(a.map);
  for (int y = 0; y < h; ++y)
    std::memcpy(out + static_cast<size_t>(y) * w, s_vram + static_cast<size_t>(y0 + y) * 1024 + x0,
                static_cast<size_t>(w) * 2);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x0, y0, 0};
  c.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
  barrier(cmd, &s.raw, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cmd, a.buf, s.raw.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  barrier(cmd, &s.raw, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s.work_pending = 1;
  later_release(a);
}

bool meets(const tav_vk::SpanBox& b, int x0, int y0, int x1, int y1) {
  return b.valid && b.x0 <= x1 && x0 <= b.x1 && b.y0 <= y1 && y0 <= b.y1;
}

// Whether a textured primitive reads the drawn area: its page (both ways
// round the VRAM edges) or its CLUT row.
bool reads_area(const tav_vk::SpanBox& b, int texpage, int clut_x, int clut_y) {
  if (!b.valid) return false;
  const int px = (texpage & 15) * 64, py = (texpage & 16) ? 256 : 0;
  const int depth = (texpage >> 7) & 3;
  const int cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
  if (meets(b, px, py, px + cols - 1, py + 255) || meets(b, px - 1024, py, px + cols - 1025, py + 255)) return true;
  if (depth >= 2) return false;
  const int cx = clut_x & 1023, cy = clut_y & 511, n = depth == 0 ? 16 : 256;
  return meets(b, cx, cy, cx + n - 1, cy) || meets(b, cx - 1024, cy, cx + n - 1025, cy);
}

tav_vk::SpanState s_st;  // the drawing state of the next primitive

// After the device drained the queue the drawn spans are free: the open
// ones move to the start of the arena.
void arena_compact() {
  if (!s_abase) return;
  if (s_acount) std::memmove(s.arena_map, s.arena_map + s_abase, s_acount * sizeof(tav_vk::VkSpan));
  s_abase = 0;
}

// Before a primitive or a CPU write is made on the CPU copy: earlier CPU
// writes reach the device first (after the batch that came before them).
void before_primitive() {
  s_st.filter = sw_texture_filter();  // the faithful-authority switch changes it too
  s_st.scale = s_scale;
  if (!s.ctx_ok) return;
  depth24_transition();
  if (s_up.n) {
    flush_batch();
    flush_cpu_upload();
  }
}

// A textured primitive that writes where it reads (its page or CLUT) sees,
// on the CPU, the texels its own earlier pixels wrote; the device reads
// the mirror as it was before it. Such a primitive is drawn on the CPU
// alone and its rectangle uploaded (s_feed, queued after the CPU draw).
tav_vk::SpanBox s_feed;

// Adds the spans in s_prim as one primitive, before the CPU copy draws it
// (so that a raw mirror refresh takes what lay there before). A textured
// primitive in B - F mode is a batch alone (its two draws), as is one that
// keeps masked pixels.
void add_primitive(const tav_vk::SpanBox& box, bool textured, int texpage, int clut_x, int clut_y) {
  if (s_wide_target) s_cur.wide++;  // the software rasteriser draws its wide copy
  if (!s.ctx_ok || s_prim.empty()) return;
  const bool check = s_st.mask_check != 0;
  if (textured && reads_area(box, texpage, clut_x, clut_y)) {
    s_feed = box;
    return;
  }
  if (textured && reads_area(s_rawdirty, texpage, clut_x, clut_y)) refresh_raw();
  // A primitive that keeps masked pixels reads them from the raw mirror: it
  // is a batch alone over an up-to-date mirror.
  if (check && meets(s_rawdirty, box.x0, box.y0, box.x1, box.y1)) refresh_raw();
  const bool subtract = s_st.semi_en && s_st.semi_mode == 2;
  const int mode = subtract ? (textured ? 2 : 1) : 0;
  if (s_acount && (mode != s_bmode || mode == 2 || check)) flush_batch();
  const uint32_t n = static_cast<uint32_t>(s_prim.size());
  if (n > kArenaSpans) return;  // not reached: a primitive has at most 2048 spans
  if (s_abase + s_acount + n > kArenaSpans) {
    flush_batch();
    gpu_sync();
    if (s_abase + s_acount + n > kArenaSpans) return;  // a lost device drains nothing
  }
  std::memcpy(s.arena_map + s_abase + s_acount, s_prim.data(), n * sizeof(tav_vk::VkSpan));
  s_acount += n;
  s_bmode = mode;
  s_btex |= textured;
  if (check) flush_batch();
  s_rawdirty.add(box.x0, box.y0, box.x1, box.y1);
}

// ---- Swapchain ----

bool create_swapchain() {
  VkSurfaceCapabilitiesKHR caps;
  if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.phys, s.surface, &caps) != VK_SUCCESS) return false;
  uint32_t nf = 16;
  VkSurfaceFormatKHR formats[16];
  if (p_vkGetPhysicalDeviceSurfaceFormatsKHR(s.phys, s.surface, &nf, formats) < 0 || nf == 0) return false;
  VkSurfaceFormatKHR f = formats[0];
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      f = formats[i];
      break;
    }
  VkExtent2D e = caps.currentExtent;
  if (e.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s.win, &w, &h);
    e = {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
  }
  // Clamped to what the surface allows; a window of no size presents nothing.
  e.width = std::clamp(e.width, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width));
  e.height =
      std::clamp(e.height, caps.minImageExtent.height, std::max(caps.minImageExtent.height, caps.maxImageExtent.height));
  s.sc_extent = e;
  s.sc_format = f.format;
  if (e.width == 0 || e.height == 0) return true;
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
  uint32_t nm = 8;
  VkPresentModeKHR modes[8];
  if (p_vkGetPhysicalDeviceSurfacePresentModesKHR(s.phys, s.surface, &nm, modes) < 0) nm = 0;
  const VkPresentModeKHR want = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  for (uint32_t i = 0; i < nm; ++i)
    if (modes[i] == want) mode = want;
  VkSwapchainCreateInfoKHR ci = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  ci.surface = s.surface;
  ci.minImageCount = count;
  ci.imageFormat = f.format;
  ci.imageColorSpace = f.colorSpace;
  ci.imageExtent = e;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                  (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  if (p_vkCreateSwapchainKHR(s.dev, &ci, nullptr, &s.swapchain) != VK_SUCCESS) {
    s.swapchain = VK_NULL_HANDLE;
    return msg("vkCreateSwapchainKHR failed"), false;
  }
  s.sc_count = 8;
  if (p_vkGetSwapchainImagesKHR(s.dev, s.swapchain, &s.sc_count, s.sc_images) < 0) return false;
  return true;
}

void pp_release_swapchain();

void destroy_swapchain() {
  pp_release_swapchain();
  if (s.swapchain) p_vkDestroySwapchainKHR(s.dev, s.swapchain, nullptr);
  s.swapchain = VK_NULL_HANDLE;
  s.sc_count = 0;
}

// ---- Start-up ----

template <typename F>
bool resolve(F* out, PFN_vkVoidFunction fn, const char* name) {
  *out = reinterpret_cast<F>(fn);
  if (!fn) {
    char b[96];
    std::snprintf(b, sizeof b, "missing %s", name);
    msg(b);
    return false;
  }
  return true;
}

bool pick_device() {
  uint32_t n = 0;
  if (p_vkEnumeratePhysicalDevices(s.instance, &n, nullptr) < 0 || n == 0) return msg("no Vulkan physical devices"), false;
  n = std::min(n, 8u);
  VkPhysicalDevice devs[8];
  if (p_vkEnumeratePhysicalDevices(s.instance, &n, devs) < 0) return msg("no Vulkan physical devices"), false;
  int best = -1, best_score = 0;
  uint32_t best_fam = 0;
  VkPhysicalDeviceProperties best_props{};
  for (uint32_t d = 0; d < n; ++d) {
    VkPhysicalDeviceProperties props;
    p_vkGetPhysicalDeviceProperties(devs[d], &props);
    uint32_t nq = 16;
    VkQueueFamilyProperties qf[16];
    p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nq, qf);
    int fam = -1;
    for (uint32_t q = 0; q < std::min(nq, 16u) && fam < 0; ++q) {
      VkBool32 present = VK_FALSE;
      if ((qf[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) &&
          p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], q, s.surface, &present) == VK_SUCCESS && present)
        fam = static_cast<int>(q);
    }
    if (fam < 0) continue;
    const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
    if (score > best_score) best = static_cast<int>(d), best_score = score, best_fam = static_cast<uint32_t>(fam), best_props = props;
  }
  if (best < 0) return msg("no graphics+present queue family"), false;
  s.phys = devs[best];
  s.qfam = best_fam;
  p_vkGetPhysicalDeviceMemoryProperties(s.phys, &s.memprops);
  std::printf("tavrun: vulkan: device = %s\n", best_props.deviceName);
  std::fflush(stdout);
  return true;
}

bool has_layer(const char* name) {
  uint32_t n = 0;
  if (p_vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> v(n);
  if (p_vkEnumerateInstanceLayerProperties(&n, v.data()) < 0) return false;
  for (const VkLayerProperties& l : v)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

bool init_context(SDL_Window* window) {
  s.win = window;
  if (!vk_renderer_load_library()) return false;
  p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!p_vkGetInstanceProcAddr) return msg("no vkGetInstanceProcAddr from SDL"), false;
#define VK_GET_GLOBAL(name) \
  if (!resolve(&p_##name, p_vkGetInstanceProcAddr(VK_NULL_HANDLE, #name), #name)) return false;
  VK_GLOBAL_FNS(VK_GET_GLOBAL)
  unsigned int next = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(window, &next, nullptr)) return msg("SDL_Vulkan_GetInstanceExtensions failed"), false;
  // Every extension SDL names is enabled (the list is as long as it is).
  std::vector<const char*> exts(next);
  if (!SDL_Vulkan_GetInstanceExtensions(window, &next, exts.data())) return msg("SDL_Vulkan_GetInstanceExtensions failed"), false;
  exts.resize(next);
  const bool validate = psx_env_flag(PSX_ENV_VK_VALIDATE, 0) && has_layer("VK_LAYER_KHRONOS_validation");
  const char* layer = "VK_LAYER_KHRONOS_validation";
  if (validate) exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  VkApplicationInfo app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "tavrun";
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);  // 0x401000
  VkInstanceCreateInfo ci = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<uint32_t>(exts.size());
  ci.ppEnabledExtensionNames = exts.data();
  ci.enabledLayerCount = validate ? 1 : 0;
  ci.ppEnabledLayerNames = validate ? &layer : nullptr;
  if (p_vkCreateInstance(&ci, nullptr, &s.instance) != VK_SUCCESS) return msg("vkCreateInstance failed"), false;
#define VK_GET_INSTANCE(name) \
  if (!resolve(&p_##name, p_vkGetInstanceProcAddr(s.instance, #name), #name)) return false;
  VK_INSTANCE_FNS(VK_GET_INSTANCE)
  if (validate) {
    p_vkCreateDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        p_vkGetInstanceProcAddr(s.instance, "vkCreateDebugUtilsMessengerEXT"));
    p_vkDestroyDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        p_vkGetInstanceProcAddr(s.instance, "vkDestroyDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT mi = vk_struct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    mi.pfnUserCallback = on_validation;
    if (p_vkCreateDebugUtilsMessengerEXT &&
        p_vkCreateDebugUtilsMessengerEXT(s.instance, &mi, nullptr, &s.messenger) == VK_SUCCESS)
      s_validation_active = 1;
  }
  if (!SDL_Vulkan_CreateSurface(window, s.instance, &s.surface)) return msg("SDL_Vulkan_CreateSurface failed"), false;
  if (!pick_device()) return false;
  const float prio = 1.0f;
  VkDeviceQueueCreateInfo qi = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  qi.queueFamilyIndex = s.qfam;
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  const char* dext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  // The span program blends by a factor of its own per fragment (its second
  // output), so that opaque and semi-transparent texels share one draw.
  VkPhysicalDeviceFeatures have{};
  p_vkGetPhysicalDeviceFeatures(s.phys, &have);
  if (!have.dualSrcBlend) return msg("the device lacks dual-source blending"), false;
  VkPhysicalDeviceFeatures want{};
  want.dualSrcBlend = VK_TRUE;
  VkDeviceCreateInfo di = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  di.pEnabledFeatures = &want;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = 1;
  di.ppEnabledExtensionNames = &dext;
  if (p_vkCreateDevice(s.phys, &di, nullptr, &s.dev) != VK_SUCCESS) return msg("vkCreateDevice failed"), false;
#define VK_GET_DEVICE(name) \
  if (!resolve(&p_##name, p_vkGetDeviceProcAddr(s.dev, #name), #name)) return false;
  VK_DEVICE_FNS(VK_GET_DEVICE)
  p_vkGetDeviceQueue(s.dev, s.qfam, 0, &s.queue);
  VkCommandPoolCreateInfo pi = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = s.qfam;
  if (p_vkCreateCommandPool(s.dev, &pi, nullptr, &s.cmd_pool) != VK_SUCCESS) return msg("vkCreateCommandPool failed"), false;
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (p_vkCreateCommandPool(s.dev, &pi, nullptr, &s.work_pool) != VK_SUCCESS)
    return msg("vkCreateCommandPool(work) failed"), false;
  if (!create_swapchain()) return false;
  VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ai.commandPool = s.cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  if (p_vkAllocateCommandBuffers(s.dev, &ai, s.cmd) != VK_SUCCESS) return msg("vkAllocateCommandBuffers failed"), false;
  for (int i = 0; i < 2; ++i) {
    VkSemaphoreCreateInfo si = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkFenceCreateInfo fi = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (p_vkCreateSemaphore(s.dev, &si, nullptr, &s.sem_acquire[i]) != VK_SUCCESS ||
        p_vkCreateSemaphore(s.dev, &si, nullptr, &s.sem_render[i]) != VK_SUCCESS ||
        p_vkCreateFence(s.dev, &fi, nullptr, &s.fence[i]) != VK_SUCCESS)
      return msg("sync object creation failed"), false;
  }
  const VkImageUsageFlags colour = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  const uint32_t k = static_cast<uint32_t>(s_scale);
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * k, 512 * k, colour, &s.vram)) return msg("vram image create failed"), false;
  if (!make_image(VK_FORMAT_R16_UINT, 1024, 512, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                     VK_IMAGE_USAGE_SAMPLED_BIT,
                  &s.raw) ||
      !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &s.up))
    return false;
  if (!create_draw_resources()) return false;
  VkCommandBuffer cmd = work();
  if (!cmd) return msg("work command buffer failed"), false;
  const VkClearColorValue zero{};
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  for (Image* i : {&s.vram, &s.raw, &s.up}) {
    barrier(cmd, i, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdClearColorImage(cmd, i->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &all);
    barrier(cmd, i, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  }
  s.work_pending = 1;
  if (!gpu_sync()) return msg("start-up submit failed"), false;
  s.ready = 1;
  // The device copies start equal to the CPU copy.
  s_up.n = 0;
  upq_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (!gpu_sync()) return msg("start-up upload failed"), false;
  s.ctx_ok = 1;
  msg("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return true;
}

// ---- Presentation ----

// 1 with the frame's command buffer begun and the image acquired.
int acquire(uint32_t* index, VkCommandBuffer* cmd, uint32_t* slot) {
  if (!s.ctx_ok || s.lost) return 0;
  if (!s.swapchain) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s.win, &w, &h);
    if (w <= 0 || h <= 0) return 0;  // a window of no size: nothing to present into
    if (!create_swapchain() || !s.swapchain) return 0;
  }
  *slot = s.frame_idx & 1u;
  VkResult r = p_vkWaitForFences(s.dev, 1, &s.fence[*slot], VK_TRUE, kTimeoutNs);
  if (r != VK_SUCCESS) return mark_lost("vkWaitForFences", r), 0;
  const uint64_t t0 = us_now();
  r = p_vkAcquireNextImageKHR(s.dev, s.swapchain, kTimeoutNs, s.sem_acquire[*slot], VK_NULL_HANDLE, index);
  s_cur.acquire_us += static_cast<uint32_t>(us_now() - t0);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    p_vkDeviceWaitIdle(s.dev);
    destroy_swapchain();
    create_swapchain();
    return 0;
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    if (!s.acquire_failed_logged) {
      s.acquire_failed_logged = 1;
      std::printf("tavrun: vulkan: vkAcquireNextImageKHR failed (VkResult %d); frames are skipped\n", static_cast<int>(r));
      std::fflush(stdout);
    }
    telemetry_present(0);
    return 0;
  }
  p_vkResetFences(s.dev, 1, &s.fence[*slot]);
  *cmd = s.cmd[*slot];
  p_vkResetCommandBuffer(*cmd, 0);
  VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if ((r = p_vkBeginCommandBuffer(*cmd, &bi)) != VK_SUCCESS) return mark_lost("vkBeginCommandBuffer", r), 0;
  return 1;
}

void swapchain_barrier(VkCommandBuffer cmd, VkImage img, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.oldLayout = from;
  b.newLayout = to;
  b.srcAccessMask = from == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ? VK_ACCESS_TRANSFER_WRITE_BIT : 0;
  b.dstAccessMask = to == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ? VK_ACCESS_TRANSFER_WRITE_BIT : 0;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         to == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT
                                                               : VK_PIPELINE_STAGE_TRANSFER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &b);
}

void clear_black(VkCommandBuffer cmd, VkImage img) {
  VkClearColorValue black{};
  black.float32[3] = 1.0f;
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &all);
  VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0, nullptr, 0,
                         nullptr);
}

void finish(VkCommandBuffer cmd, VkImage img, uint32_t index, uint32_t slot) {
  swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  VkResult r = p_vkEndCommandBuffer(cmd);
  if (r != VK_SUCCESS) return mark_lost("vkEndCommandBuffer", r);
  const VkPipelineStageFlags wait = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &s.sem_acquire[slot];
  si.pWaitDstStageMask = &wait;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &s.sem_render[slot];
  r = p_vkQueueSubmit(s.queue, 1, &si, s.fence[slot]);
  s_cur.submit++;
  if (r != VK_SUCCESS) {
    // The fence was reset: a new one, signalled, keeps the next wait finite.
    p_vkDestroyFence(s.dev, s.fence[slot], nullptr);
    VkFenceCreateInfo fi = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (p_vkCreateFence(s.dev, &fi, nullptr, &s.fence[slot]) != VK_SUCCESS) s.fence[slot] = VK_NULL_HANDLE;
    return mark_lost("vkQueueSubmit(present)", r);
  }
  telemetry_compose(static_cast<int>(s.sc_extent.width), static_cast<int>(s.sc_extent.height));
  VkPresentInfoKHR pi = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &s.sem_render[slot];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s.swapchain;
  pi.pImageIndices = &index;
  const uint64_t t0 = us_now();
  r = p_vkQueuePresentKHR(s.queue, &pi);
  s_cur.present_us += static_cast<uint32_t>(us_now() - t0);
  telemetry_present(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    p_vkDeviceWaitIdle(s.dev);
    destroy_swapchain();
    create_swapchain();
  }
  s.frame_idx++;
}

void close_record() { vkb_perf_close(&s_perf, &s_cur, SDL_GetPerformanceCounter()); }

// Blits a source image area into the letterboxed rectangle of the image.
void blit_into(VkCommandBuffer cmd, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, const int r[4],
               int linear) {
  if (r[2] <= r[0] || r[3] <= r[1]) return;
  VkImageBlit b{};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[0] = {sx0, sy0, 0};
  b.srcOffsets[1] = {sx1, sy1, 1};
  b.dstOffsets[0] = {r[0], r[1], 0};
  b.dstOffsets[1] = {r[2], r[3], 1};
  p_vkCmdBlitImage(cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  s_cur.blit++;
}

void dest_rect(int force_4_3, int r[4]) {
  const int num = force_4_3 ? 4 : s_aspect_num, den = force_4_3 ? 3 : s_aspect_den;
  vkb_letterbox(static_cast<int>(s.sc_extent.width), static_cast<int>(s.sc_extent.height), num, den, &r[0], &r[1],
                &r[2], &r[3]);
}

void cpres_free() {
  if (s.cpres.img) {
    p_vkQueueWaitIdle(s.queue);
    destroy_image(&s.cpres);
  }
  s.cpres_w = s.cpres_h = 0;
}

// ---- Overlays ----

// The host's overlay images copied over the presented picture (the
// swapchain image in transfer-destination), byte for byte when the
// swapchain holds B8G8R8A8 (the images' 0xAARRGGBB in memory); later
// images cover earlier ones. Without room for them, the frame shows none.
void compose_overlays(VkCommandBuffer cmd, VkImage img, uint32_t slot) {
  if (!s_hooks || (s.sc_format != VK_FORMAT_B8G8R8A8_UNORM && s.sc_format != VK_FORMAT_B8G8R8A8_SRGB)) return;
  struct Shown {
    const uint32_t* px;
    int w, h, x, y;
  };
  const int W = static_cast<int>(s.sc_extent.width), H = static_cast<int>(s.sc_extent.height);
  Shown shown[4];
  int n = 0;
  VkDeviceSize total = 0;
  auto take = [&](VkOverlayImageFn fn, int kind) {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!fn || !fn(&px, &w, &h) || !px || w <= 0 || h <= 0) return;
    int x = 0, y = 0;
    switch (kind) {
      case 0: x = 8, y = 8; break;
      case 1: x = w + 8 < W ? W - w - 8 : 8, y = h < H ? (H - h) / 2 : 8; break;
      case 2: {
        const float slide = s_hooks->rewind_slide ? s_hooks->rewind_slide() : 1.0f;
        x = w < W ? (W - w) / 2 : 0, y = H - static_cast<int>(static_cast<float>(h) * slide + 0.5f);
        break;
      }
      default: x = w < W ? (W - w) / 2 : 0, y = h < H ? (H - h) / 2 : 0; break;
    }
    shown[n++] = {px, w, h, x, y};
    total += static_cast<VkDeviceSize>(w) * h * 4;
  };
  take(s_hooks->osd_image, 0);
  take(s_hooks->volume_image, 1);
  take(s_hooks->rewind_image, 2);
  take(s_hooks->menu_image, 3);
  if (!n) return;
  Staging& buf = s.osd[slot & 1];
  if (total > buf.size) {
    if (buf.buf) staging_release(buf);  // idle: the slot's fence was waited for
    buf = Staging{};
    if (!make_staging(total, &buf)) return;
  }
  VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0, nullptr, 0,
                         nullptr);
  VkDeviceSize off = 0;
  for (int i = 0; i < n; ++i) {
    const Shown& o = shown[i];
    std::memcpy(static_cast<uint8_t*>(buf.map) + off, o.px, static_cast<size_t>(o.w) * o.h * 4);
    // Clipped to the image; what lies above or left of it is cut off.
    const int sx = std::max(0, -o.x), sy = std::max(0, -o.y);
    const int x = o.x + sx, y = o.y + sy;
    const int w = std::min(o.w - sx, W - x), h = std::min(o.h - sy, H - y);
    if (w > 0 && h > 0) {
      VkBufferImageCopy c{};
      c.bufferOffset = off + (static_cast<VkDeviceSize>(sy) * o.w + sx) * 4;
      c.bufferRowLength = static_cast<uint32_t>(o.w);
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c.imageOffset = {x, y, 0};
      c.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
      p_vkCmdCopyBufferToImage(cmd, buf.buf, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
    off += static_cast<VkDeviceSize>(o.w) * o.h * 4;
  }
}

// ---- The present pass ----

struct PresentPush {
  float area[4];  // u0, v0, u1, v1 of the source
};

// The programs, samplers, set layout, pool, the two sets over the VRAM
// view and the layout; made once.
bool pp_init_device() {
  if (s.pp_pl) return true;
  s.pp_vs = make_module(k_present_vert, sizeof k_present_vert);
  s.pp_fs = make_module(k_present_frag, sizeof k_present_frag);
  if (!s.pp_vs || !s.pp_fs) return false;
  for (int i = 0; i < 2; ++i)
    if (!make_sampler(i ? VK_FILTER_LINEAR : VK_FILTER_NEAREST, &s.pp_samp[i])) return false;
  if (!make_sampler_set_layout(&s.pp_dsl)) return false;
  VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
  VkDescriptorPoolCreateInfo dp = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dp.maxSets = 2;
  dp.poolSizeCount = 1;
  dp.pPoolSizes = &ps;
  if (p_vkCreateDescriptorPool(s.dev, &dp, nullptr, &s.pp_pool) != VK_SUCCESS) return false;
  const VkDescriptorSetLayout layouts[2] = {s.pp_dsl, s.pp_dsl};
  VkDescriptorSetAllocateInfo da = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  da.descriptorPool = s.pp_pool;
  da.descriptorSetCount = 2;
  da.pSetLayouts = layouts;
  if (p_vkAllocateDescriptorSets(s.dev, &da, s.pp_ds) != VK_SUCCESS) return false;
  for (int i = 0; i < 2; ++i) write_image_set(s.pp_ds[i], s.pp_samp[i], s.vram_view);
  return make_pipeline_layout(s.pp_dsl, sizeof(PresentPush), &s.pp_pl);
}

// The render pass and pipeline of the swapchain's format.
bool pp_init_swapchain() {
  if (s.pp_pipe) return true;
  VkAttachmentDescription at{};
  at.format = s.sc_format;
  at.samples = VK_SAMPLE_COUNT_1_BIT;
  at.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  at.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  at.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  at.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  at.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  at.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;  // overlays and the present barrier follow
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkSubpassDependency dep[2] = {};
  dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  dep[0].dstSubpass = 0;
  dep[0].srcStageMask = dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dep[1].srcSubpass = 0;
  dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  dep[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dep[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dep[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  VkRenderPassCreateInfo rp = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = 1;
  rp.pAttachments = &at;
  rp.subpassCount = 1;
  rp.pSubpasses = &sub;
  rp.dependencyCount = 2;
  rp.pDependencies = dep;
  if (p_vkCreateRenderPass(s.dev, &rp, nullptr, &s.pp_rp) != VK_SUCCESS) return false;
  const VkPipelineVertexInputStateCreateInfo vi =
      vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineColorBlendAttachmentState ba{};
  ba.colorWriteMask = kAllChannels;
  s.pp_pipe = make_graphics_pipeline(s.pp_vs, s.pp_fs, vi, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, ba, s.pp_pl, s.pp_rp);
  return s.pp_pipe != VK_NULL_HANDLE;
}

void pp_release_swapchain() {
  for (int i = 0; i < 8; ++i) {
    if (s.pp_fbs[i]) p_vkDestroyFramebuffer(s.dev, s.pp_fbs[i], nullptr);
    if (s.pp_views[i]) p_vkDestroyImageView(s.dev, s.pp_views[i], nullptr);
    s.pp_fbs[i] = VK_NULL_HANDLE, s.pp_views[i] = VK_NULL_HANDLE;
  }
  if (s.pp_pipe) p_vkDestroyPipeline(s.dev, s.pp_pipe, nullptr);
  if (s.pp_rp) p_vkDestroyRenderPass(s.dev, s.pp_rp, nullptr);
  s.pp_pipe = VK_NULL_HANDLE, s.pp_rp = VK_NULL_HANDLE;
}

void pp_release_device() {
  pp_release_swapchain();
  if (s.pp_pl) p_vkDestroyPipelineLayout(s.dev, s.pp_pl, nullptr);
  if (s.pp_pool) p_vkDestroyDescriptorPool(s.dev, s.pp_pool, nullptr);
  if (s.pp_dsl) p_vkDestroyDescriptorSetLayout(s.dev, s.pp_dsl, nullptr);
  for (VkSampler& sm : s.pp_samp)
    if (sm) p_vkDestroySampler(s.dev, sm, nullptr), sm = VK_NULL_HANDLE;
  if (s.pp_vs) p_vkDestroyShaderModule(s.dev, s.pp_vs, nullptr);
  if (s.pp_fs) p_vkDestroyShaderModule(s.dev, s.pp_fs, nullptr);
}

// The present pass ready for swapchain image index: false (said once, never
// tried again) when it cannot be made; presents then blit.
bool pp_ready(uint32_t index) {
  if (s.pp_failed) return false;
  bool ok = pp_init_device() && pp_init_swapchain();
  if (ok && index < 8 && !s.pp_fbs[index]) {
    VkImageViewCreateInfo ci = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    ci.image = s.sc_images[index];
    ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    ci.format = s.sc_format;
    ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ok = p_vkCreateImageView(s.dev, &ci, nullptr, &s.pp_views[index]) == VK_SUCCESS;
    if (ok) {
      VkFramebufferCreateInfo fb = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
      fb.renderPass = s.pp_rp;
      fb.attachmentCount = 1;
      fb.pAttachments = &s.pp_views[index];
      fb.width = s.sc_extent.width;
      fb.height = s.sc_extent.height;
      fb.layers = 1;
      ok = p_vkCreateFramebuffer(s.dev, &fb, nullptr, &s.pp_fbs[index]) == VK_SUCCESS;
    }
  }
  if (!ok || index >= 8) {
    s.pp_failed = 1;
    msg("present pass unavailable, using blit");
    return false;
  }
  return true;
}

// Clears the swapchain image to black and draws the VRAM area (u0, v0)-
// (u1, v1) into the rectangle r; the image ends in transfer-destination.
void pp_draw(VkCommandBuffer cmd, uint32_t index, int linear, const int r[4], const float area[4]) {
  VkClearValue black{};
  black.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo bi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  bi.renderPass = s.pp_rp;
  bi.framebuffer = s.pp_fbs[index];
  bi.renderArea = {{0, 0}, s.sc_extent};
  bi.clearValueCount = 1;
  bi.pClearValues = &black;
  p_vkCmdBeginRenderPass(cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
  if (r[2] > r[0] && r[3] > r[1]) {
    const VkViewport vp{static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2] - r[0]),
                        static_cast<float>(r[3] - r[1]), 0, 1};
    const VkRect2D sc{{r[0], r[1]}, {static_cast<uint32_t>(r[2] - r[0]), static_cast<uint32_t>(r[3] - r[1])}};
    p_vkCmdSetViewport(cmd, 0, 1, &vp);
    p_vkCmdSetScissor(cmd, 0, 1, &sc);
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pp_pipe);
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pp_pl, 0, 1, &s.pp_ds[linear ? 1 : 0], 0,
                              nullptr);
    PresentPush push;
    std::memcpy(push.area, area, sizeof push.area);
    p_vkCmdPushConstants(cmd, s.pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    p_vkCmdDraw(cmd, 3, 1, 0, 0);
  }
  p_vkCmdEndRenderPass(cmd);
}

// Presents the B8G8R8A8 picture w x h held in b into the rectangle r of
// the window (letterboxed in black), with the overlays; b is released.
void present_staged(const Staging& b, int w, int h, const int r[4], int linear) {
  if (w != s.cpres_w || h != s.cpres_h) {
    cpres_free();
    if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &s.cpres)) {
      cpres_free();
      staging_release(b);
      return vk_renderer_present_blank();
    }
    s.cpres_w = w, s.cpres_h = h;
  }
  uint32_t index = 0, slot = 0;
  VkCommandBuffer cmd;
  if (!acquire(&index, &cmd, &slot)) return staging_release(b);
  VkImage img = s.sc_images[index];
  barrier(cmd, &s.cpres, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
  p_vkCmdCopyBufferToImage(cmd, b.buf, s.cpres.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  barrier(cmd, &s.cpres, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  clear_black(cmd, img);
  std::memcpy(s.last_rect, r, sizeof s.last_rect);
  blit_into(cmd, s.cpres.img, 0, 0, w, h, img, r, linear);
  compose_overlays(cmd, img, slot);
  finish(cmd, img, index, slot);
  // The staging buffer is written again by the next call.
  p_vkQueueWaitIdle(s.queue);
  staging_release(b);
  close_record();
}

// ---- Widescreen surfaces ----
//
// The software rasteriser draws every primitive into the CPU copy, and
// with it the wide copy of every primitive into the surface of the current
// target (1x, by the widescreen engine's rules: margins, view shift and
// pads, backdrop stretch). The backend keeps its slots in step with the
// engine and presents a surface through the CPU picture image; above 1x a
// surface pixel is a block of s x s, as the device draws VRAM.


bool wide_ready() { return s.ready && !s.lost; }

void vkb_wide_configure(int width, int offset) {
  if (!wide_ready()) return;
  if (width == s_wide_w && offset == s_wide_offset) return;
  if (width <= 0) width = offset = 0;
  if (width != s_wide_w) s_wide_target = 0;  // every surface goes
  sw_wide_configure(width, offset);
  s_wide_w = width;
  s_wide_offset = offset;
}
int vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  return sw_wide_set_view(enabled, shift, pad_left, pad_right);
}
void* vkb_wide_set_target(int base) {
  s_wide_cur_base = base;
  if (!wide_ready()) {
    sw_wide_disable_target();
    s_wide_target = 0;
    return nullptr;
  }
  void* surf = sw_wide_set_target(base);
  s_wide_target = surf != nullptr;
  return surf;
}
void vkb_wide_disable_target(void) {
  sw_wide_disable_target();
  s_wide_target = 0;
}
void vkb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!wide_ready() || s_wide_w <= 0) return;
  s_cur.wclr++;
  sw_wide_clear(base, y, h, colour);
}
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
  if (!wide_ready() || s_wide_w <= 0 || s_wide_offset <= 0 || 2 * s_wide_offset >= s_wide_w || !(flags & 3)) return;
  s_cur.wclr++;
  sw_wide_clear_margins(base, y, h, colour, flags);
}
// Rows y .. y + h of the surface for base at the output scale, 0xFFRRGGBB,
// rows pitch bytes apart: the pixels written, 0 when no surface has base.
int vkb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
  if (!out || !wide_ready() || s_wide_w <= 0) return 0;
  const int k = s_scale, W = s_wide_w * k;
  const int r0 = std::max(y * k, 0), count = std::min(h * k, 512 * k - r0);
  if (count <= 0) return 0;
  const int y0 = r0 / k, n = (r0 + count - 1) / k - y0 + 1;
  std::vector<uint32_t> rows(static_cast<size_t>(s_wide_w) * n);
  if (sw_render_wide_display(rows.data(), 4 * s_wide_w, base, y0, n) <= 0) return 0;
  for (int r = 0; r < count; ++r) {
    const uint32_t* src = rows.data() + static_cast<size_t>((r0 + r) / k - y0) * s_wide_w;
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<int64_t>(r) * pitch);
    for (int x = 0; x < W; ++x) dst[x] = src[x / k];
  }
  return W * count;
}

// ---- Backend slots ----

void vkb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
  // Widescreen starts off; the engine configures it again.
  sw_wide_configure(0, 0);
  s_wide_w = s_wide_offset = 0;
  s_wide_target = 0;
  s_wide_cur_base = -1;
  s_st = tav_vk::SpanState{};
  if (s.ctx_ok) {
    upq_add(0, 0, 1023, 511);  // the raw mirror too: nothing drawn is left unmirrored
    s_rawdirty = tav_vk::SpanBox{};
  }
}
int vkb_set_scale(int n) {
  // Every scaled resource is sized at start-up: the scale is settled then.
  if (n >= 1 && n <= 4 && !s.ctx_ok) s_scale = n;
  return s_scale;
}
int vkb_scale(void) { return s_scale; }
int vkb_set_texture_filter(int on) {
  const int f = sw_set_texture_filter(on);
  s_st.filter = sw_texture_filter();
  return f;
}
int vkb_texture_filter(void) { return sw_texture_filter(); }
void vkb_set_semi_transparency(int en, int mode) {
  sw_set_semi_transparency(en, mode);
  s_st.semi_en = en != 0;
  s_st.semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set, int check) {
  sw_set_mask_bits(set, check);
  s_st.mask_set = set != 0;
  s_st.mask_check = check != 0;
}
void vkb_set_texture_window(uint32_t w) {
  sw_set_texture_window(w);
  s_st.tex_window = w & 0xFFFFF;
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
  sw_set_color_modulation(r, g, b, raw);
  s_st.mod_r = (r >> 3) & 31, s_st.mod_g = (g >> 3) & 31, s_st.mod_b = (b >> 3) & 31;
  s_st.raw = raw != 0;
}
void vkb_set_precise_triangle(int v, int x0, int y0, int x1, int y1, int x2, int y2) {
  // At 1x the rasterisers draw from the whole-pixel positions.
  sw_set_precise_triangle(v, x0, y0, x1, y1, x2, y2);
}
void vkb_set_perspective_triangle(int v, float q0, float q1, float q2) {
  sw_set_perspective_triangle(v, q0, q1, q2);
  s_st.persp = v && q0 > 0 && q1 > 0 && q2 > 0 && !sw_faithful_authority();
  s_st.q[0] = q0, s_st.q[1] = q1, s_st.q[2] = q2;
}
void vkb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  before_primitive();
  sw_fill_rect(x, y, w, h, c);
  if (!s.ctx_ok) return;
  vkb_upq_split_transfer(x, y, w, h, upq_add_cb, nullptr);
}
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  before_primitive();
  sw_copy_rect(sx, sy, dx, dy, w, h);
  if (!s.ctx_ok) return;
  s_cur.copy++;
  vkb_upq_split_transfer(dx, dy, w, h, upq_add_cb, nullptr);
}

// The rectangle of a primitive that fed itself, as the CPU drew it.
void upload_feed() {
  if (!s_feed.valid) return;
  const tav_vk::SpanBox b = s_feed;
  s_feed = tav_vk::SpanBox{};
  upq_add(b.x0, b.y0, b.x1, b.y1);
}

// A triangle's perspective values apply to it alone.
void triangle_done() { s_st.persp = 0; }

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  before_primitive();
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_flat_triangle(s_st, x, y, c, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  triangle_done();
}
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  before_primitive();
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const uint16_t c[3] = {c0, c1, c2};
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_gouraud_triangle(s_st, x, y, c, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  triangle_done();
}
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int cx, int cy, int tp) {
  before_primitive();
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_textured_triangle(s_st, x, y, u, v, nullptr, cx, cy, tp, s_st.raw, s_prim, box);
  add_primitive(box, true, tp, cx, cy);
  sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
  upload_feed();
  triangle_done();
}
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy, int tp,
                                       int raw) {
  before_primitive();
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  const uint32_t c[3] = {c0, c1, c2};
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_textured_triangle(s_st, x, y, u, v, c, cx, cy, tp, raw, s_prim, box);
  add_primitive(box, true, tp, cx, cy);
  sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
  upload_feed();
  triangle_done();
}
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_flat_rect(s_st, x, y, w, h, c, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_flat_rect(x, y, w, h, c);
}
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_textured_rect(s_st, x, y, w, h, u, v, u + w, v + h, cx, cy, tp, true, s_prim, box);
  add_primitive(box, true, tp, cx, cy);
  sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
  upload_feed();
}
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tp) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_textured_rect(s_st, x, y, w, h, u0, v0, u1, v1, cx, cy, tp, false, s_prim, box);
  add_primitive(box, true, tp, cx, cy);
  sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
  upload_feed();
}
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_line(s_st, x0, y0, c, x1, y1, c, false, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_line(x0, y0, x1, y1, c);
}
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_line(s_st, x0, y0, c0, x1, y1, c1, true, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return sw_render_display(out, pitch, x, y, w, h);
}
int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return sw_render_display_hires(out, pitch, x, y, w, h);
}
void vkb_vram_write(int x, int y, uint16_t v) {
  sw_vram_write(x, y, v);
  if (!s.ctx_ok) return;
  depth24_transition();
  upq_add(x & 1023, y & 511, x & 1023, y & 511);
}
uint16_t vkb_vram_read(int x, int y) { return s_vram ? s_vram[(static_cast<unsigned>(y) & 511u) * 1024u + (static_cast<unsigned>(x) & 1023u)] : 0; }
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
  sw_vram_transfer_in(x, y, w, h, words);
  if (!s.ctx_ok) return;
  depth24_transition();
  // A frame-sized upload into the displayed area of a 24-bit picture is
  // presented from the CPU copy: it is not mirrored.
  if (s_depth24_skip && w > 0 && h > 0 && (w > 256 || h > 256) && !(w >= 1024 && h >= 512)) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int bx = static_cast<int>(info.display_x & 1023), by = static_cast<int>(info.display_y & 511);
    const int bw = std::max(static_cast<int>((info.width * 3 + 1) >> 1), 8), bh = std::max(static_cast<int>(info.height), 1);
    const int tx = x & 1023, ty = y & 511;
    const bool overlap = tx < bx + bw && bx < tx + w && ty < by + bh && by < ty + h;
    const bool frame = (h >= bh - 8 && h <= bh + 16 && w >= 3 * bw / 4) || w * h >= bw * bh / 2;
    if (overlap && frame) return;
  }
  vkb_upq_split_transfer(x, y, w, h, upq_add_cb, nullptr);
}
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  if (!out || w <= 0 || h <= 0) return;
  // Clipped to the VRAM: a caller's rectangle never reads past it.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      out[static_cast<size_t>(r) * w + c] =
          s_vram && x + c >= 0 && x + c < 1024 && y + r >= 0 && y + r < 512 ? s_vram[(y + r) * 1024 + x + c] : 0;
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  sw_set_draw_area(x1, y1, x2, y2);
  sw_get_draw_area(&s_st.clip_x1, &s_st.clip_y1, &s_st.clip_x2, &s_st.clip_y2);
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }
void vkb_set_draw_offset(int x, int y) { sw_set_draw_offset(x, y); }

const GpuBackendOps kVkBackend = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // dither: the software rasteriser never dithers
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" {

const GpuBackendOps* vk_backend_get(void) { return &kVkBackend; }

void vk_renderer_set_host_hooks(const VkRendererHostHooks* hooks) { s_hooks = hooks; }

int vk_renderer_init_context(SDL_Window* window) {
  if (s.dev) return s.ctx_ok;
  if (!window) return msg("no window"), 0;
  if (!init_context(window)) return 0;
  return 1;
}

int vk_renderer_load_library(void) {
  static int loaded = 0;
  if (loaded) return 1;
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) return msg("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"), 0;
  loaded = 1;
  return 1;
}

int vk_renderer_ready(void) { return s.ctx_ok && !s.lost; }
int vk_renderer_device_lost(void) { return s.lost; }

void vk_renderer_shutdown(void) {
  if (!s.dev) {
    if (s.instance) {
      if (s.surface) p_vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
      if (s.messenger && p_vkDestroyDebugUtilsMessengerEXT) p_vkDestroyDebugUtilsMessengerEXT(s.instance, s.messenger, nullptr);
      p_vkDestroyInstance(s.instance, nullptr);
    }
    s = State{};
    return;
  }
  p_vkDeviceWaitIdle(s.dev);
  if (s.work || s.work_pending) gpu_sync();
  if (p_vkDestroyImage) {
    cpres_free();
    for (Staging& b : s.pending) staging_release(b);
    s.pending.clear();
    for (Staging& b : s.osd)
      if (b.buf) staging_release(b);
    for (Staging& b : s.staging) destroy_staging(&b);
    pp_release_device();
    destroy_draw_resources();
    destroy_image(&s.vram);
    destroy_image(&s.raw);
    destroy_image(&s.up);
    for (int i = 0; i < 2; ++i) {
      if (s.sem_acquire[i]) p_vkDestroySemaphore(s.dev, s.sem_acquire[i], nullptr);
      if (s.sem_render[i]) p_vkDestroySemaphore(s.dev, s.sem_render[i], nullptr);
      if (s.fence[i]) p_vkDestroyFence(s.dev, s.fence[i], nullptr);
    }
    destroy_swapchain();
    if (s.work_pool) p_vkDestroyCommandPool(s.dev, s.work_pool, nullptr);
    if (s.cmd_pool) p_vkDestroyCommandPool(s.dev, s.cmd_pool, nullptr);
  }
  p_vkDestroyDevice(s.dev, nullptr);
  if (s.surface) p_vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
  if (s.messenger && p_vkDestroyDebugUtilsMessengerEXT) p_vkDestroyDebugUtilsMessengerEXT(s.instance, s.messenger, nullptr);
  p_vkDestroyInstance(s.instance, nullptr);
  s = State{};
  s_up.n = 0;
}

void vk_renderer_set_present_mode(int swap_interval) { s_present_mode_req = swap_interval; }

void vk_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num;
  s_aspect_den = den;
}

int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
  if (!s.ctx_ok) return 0;
  flush_cpu_upload();
  gpu_sync();
  uint32_t index = 0, slot = 0;
  VkCommandBuffer cmd;
  if (!acquire(&index, &cmd, &slot)) return 1;
  VkImage img = s.sc_images[index];
  int r[4];
  dest_rect(force_4_3, r);
  std::memcpy(s.last_rect, r, sizeof r);
  const int x0 = std::clamp(x, 0, 1024), y0 = std::clamp(y, 0, 512);
  const int x1 = std::clamp(x + w, 0, 1024), y1 = std::clamp(y + h, 0, 512);
  if (pp_ready(index)) {
    // The present pass samples the area into the rectangle.
    barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const float area[4] = {x0 / 1024.0f, y0 / 512.0f, x1 / 1024.0f, y1 / 512.0f};
    const int none[4] = {0, 0, 0, 0};
    pp_draw(cmd, index, linear, x1 > x0 && y1 > y0 ? r : none, area);
    barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  } else {
    swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    clear_black(cmd, img);
    const int k = s_scale;
    if (x1 > x0 && y1 > y0) blit_into(cmd, s.vram.img, x0 * k, y0 * k, x1 * k, y1 * k, img, r, linear);
  }
  compose_overlays(cmd, img, slot);
  finish(cmd, img, index, slot);
  close_record();
  return 1;
}

void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, int force_4_3) {
  if (!s.ctx_ok) return;
  if (!pixels || w <= 0 || h <= 0) return vk_renderer_present_blank();
  gpu_sync();
  Staging b;
  if (!make_staging(static_cast<VkDeviceSize>(w) * h * 4, &b)) return vk_renderer_present_blank();
  std::memcpy(b.map, pixels, static_cast<size_t>(w) * h * 4);
  int r[4];
  dest_rect(force_4_3, r);
  vkb_letterbox_lines(h, &r[1], &r[3]);
  present_staged(b, w, h, r, linear);
}

int vk_renderer_present_wide(int base, int y, int h, int linear) {
  if (!s.ctx_ok || !wide_ready() || s_wide_w <= 0 || h <= 0) return 0;
  const int y0 = std::clamp(y, 0, 512), y1 = std::clamp(y + h, 0, 512);
  if (y1 <= y0) return 0;
  gpu_sync();
  const int W = s_wide_w, rows = y1 - y0;
  Staging b;
  if (!make_staging(static_cast<VkDeviceSize>(W) * rows * 4, &b)) return 0;
  // 0xFFRRGGBB words, the bytes of B8G8R8A8; no surface for base: the
  // caller presents the VRAM area.
  if (sw_render_wide_display(static_cast<uint32_t*>(b.map), 4 * W, base, y0, rows) <= 0) {
    staging_release(b);
    return 0;
  }
  // The surface's aspect: its 4:3 part (between the margins) shows as 4:3.
  const int inner = W - 2 * s_wide_offset > 0 ? W - 2 * s_wide_offset : W;
  int r[4];
  vkb_letterbox(static_cast<int>(s.sc_extent.width), static_cast<int>(s.sc_extent.height), 4 * W, 3 * inner, &r[0],
                &r[1], &r[2], &r[3]);
  present_staged(b, W, rows, r, linear);
  return 1;
}

void vk_renderer_present_blank(void) {
  if (!s.ctx_ok) return;
  gpu_sync();
  uint32_t index = 0, slot = 0;
  VkCommandBuffer cmd;
  if (!acquire(&index, &cmd, &slot)) return;
  VkImage img = s.sc_images[index];
  swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  clear_black(cmd, img);
  std::memset(s.last_rect, 0, sizeof s.last_rect);
  compose_overlays(cmd, img, slot);
  finish(cmd, img, index, slot);
  close_record();
}

void vk_renderer_last_present_rect(int* x0, int* y0, int* x1, int* y1) {
  if (x0) *x0 = s.last_rect[0];
  if (y0) *y0 = s.last_rect[1];
  if (x1) *x1 = s.last_rect[2];
  if (y1) *y1 = s.last_rect[3];
}

void vk_renderer_extent(int* w, int* h) {
  if (w) *w = static_cast<int>(s.sc_extent.width);
  if (h) *h = static_cast<int>(s.sc_extent.height);
}

void vk_renderer_sync_cpu(void) {
  if (!s.ctx_ok) return;
  flush_cpu_upload();
  gpu_sync();
}

void vk_renderer_restage_vram_after_savestate(void) {
  if (!s.ctx_ok || !s_vram) return;
  s_up.n = 0;
  s_depth24_skip = 0;
  upq_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (gpu_display_is_depth24()) s_depth24_skip = 1;
}

namespace {
// Copies an image's whole area into a staging buffer and waits for it.
bool read_image(Image* img, uint32_t w, uint32_t h, uint32_t bytes_per_px, Staging* out) {
  if (!s.ctx_ok || s.lost) return false;
  flush_cpu_upload();
  if (!make_staging(static_cast<VkDeviceSize>(w) * h * bytes_per_px, out)) return false;
  VkCommandBuffer cmd = work();
  if (!cmd) return staging_release(*out), false;
  barrier(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {w, h, 1};
  p_vkCmdCopyImageToBuffer(cmd, img->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out->buf, 1, &c);
  s.work_pending = 1;
  if (!gpu_sync()) return staging_release(*out), false;
  return true;
}

void read_failed() {
  if (s.read_failed_logged) return;
  s.read_failed_logged = 1;
  msg("VRAM read-back failed; the CPU copy is used");
}
}  // namespace

namespace {
// The colour image packed into words: every scaled pixel (full), else the
// top-left pixel of each s x s block.
int read_colour_words(uint16_t* out, bool full) {
  if (!out) return 0;
  const uint32_t k = static_cast<uint32_t>(s_scale), W = 1024 * k, H = 512 * k;
  Staging b;
  if (!read_image(&s.vram, W, H, 4, &b)) return read_failed(), 0;
  const uint8_t* px = static_cast<const uint8_t*>(b.map);
  const uint32_t step = full ? 1 : k, w = W / step, h = H / step;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* c = px + (static_cast<size_t>(y * step) * W + x * step) * 4;
      out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>((c[0] >> 3) | (c[1] >> 3) << 5 | (c[2] >> 3) << 10 |
                                                                  (c[3] >= 128 ? 0x8000 : 0));
    }
  staging_release(b);
  return 1;
}
}  // namespace

int vk_renderer_read_gpu_vram(uint16_t* out) { return read_colour_words(out, false); }
int vk_renderer_read_scaled_vram(uint16_t* out) { return read_colour_words(out, true); }

int vk_renderer_read_raw_mirror(uint16_t* out) {
  if (!out) return 0;
  Staging b;
  if (!read_image(&s.raw, 1024, 512, 2, &b)) return read_failed(), 0;
  std::memcpy(out, b.map, 1024 * 512 * 2);
  staging_release(b);
  return 1;
}

int vk_perf_json(char* buffer, int size, int max_records) { return vkb_perf_json(&s_perf, buffer, size, max_records); }

uint64_t vk_renderer_validation_errors(void) { return s_validation_errors; }
int vk_renderer_validation_active(void) { return s_validation_active; }

}  // extern "C"
