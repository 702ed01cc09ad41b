// The Vulkan backend's device: the entry points fetched through SDL's
// Vulkan loader, images and buffers and the staging ring, the work command
// buffer and the synchronisation point, the swapchain, start-up and
// shutdown. The drawing lives in gpu_vk_renderer_draw.cpp, presentation in
// gpu_vk_renderer_present.cpp; what they share is in
// gpu_vk_renderer_internal.h.
//
// Every VkResult is checked: a failure during start-up fails the start with
// one line (the software renderer then draws); later it marks the device
// lost with one line. Fence waits and acquires have finite timeouts.
#include "vulkan/vk_renderer.h"

#include "gpu_vk_renderer_internal.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/env_switches.h"

namespace vk_renderer_internal {

// Read only when a swapchain is created: nonzero asks for mailbox, 0 for immediate. A change
// through vk_renderer_set_present_mode therefore has no effect on the swapchain already in use.
static int s_present_mode_req = 1;
static uint64_t s_validation_errors = 0;
static int s_validation_active = 0;
// Only msg() writes here. The line printed by mark_lost goes straight to stdout, so this buffer
// never tells of a lost device, and after a successful start it holds the closing "ready" line.
static char s_last_msg[160] = "";  // the last line, the reason of a failed start

void msg(const char* text) {
  // The kept copy is cut to 159 characters and the terminator; the printed line is whole.
  std::snprintf(s_last_msg, sizeof s_last_msg, "%s", text);
  std::printf("tavrun: vulkan: %s\n", text);
  std::fflush(stdout);
}

// One line, then nothing more is drawn.
void mark_lost(const char* what, VkResult r) {
  // Only the first failure is reported, since the calls that follow on a lost device tend to fail
  // as well. The mark stays until shutdown resets the whole state.
  if (s.lost) return;
  s.lost = 1;
  std::printf("tavrun: vulkan: %s failed (VkResult %d); the device is lost, nothing more is drawn\n", what,
              static_cast<int>(r));
  std::fflush(stdout);
}

uint64_t us_now() {
  // The product is formed in double because in 64-bit integers it would overflow: with a 10 MHz
  // counter, ticks times 1,000,000 pass 2^64 after about 21 days of counting.
  return static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e6 /
                               static_cast<double>(SDL_GetPerformanceFrequency()));
}

static VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* d,
                                                   void*) {
  // The messenger also subscribes to warnings, but they are dropped here, so the counter and the
  // output cover errors only.
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    s_validation_errors++;
    std::printf("tavrun: vulkan: validation: %s\n", d && d->pMessage ? d->pMessage : "?");
    std::fflush(stdout);
  }
  // Vulkan takes VK_TRUE as a request to abort the call that raised the message; VK_FALSE lets it
  // run on as it would without the layer.
  return VK_FALSE;
}

// Gives the lowest memory type index that the resource allows (its bit in bits) and that has all
// the wanted flags; extra flags do no harm. With bits 0b1010 and only types 2 and 3 having the
// flags, type 2 is ruled out by its bit and 3 is returned. -1 means none fits, and callers must
// test for it before the cast to unsigned.
static int memory_type(uint32_t bits, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < s.memprops.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (s.memprops.memoryTypes[i].propertyFlags & want) == want) return static_cast<int>(i);
  return -1;
}

// ---- Images and buffers ----

bool make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, Image* out) {
  // On failure the handles made so far stay in out, so the caller must still pass it to
  // destroy_image. For the images held in the shared state, vk_renderer_shutdown does that after a
  // failed start.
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
  // The comma form used throughout this code prints the reason and then yields false, the value
  // after the comma.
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
  // The tracked layout must match what the image was created with, because barrier() takes its old
  // layout from this field.
  out->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

void destroy_image(Image* i) {
  // Each handle is tested, so an image that was only half made, or never made, can be passed. The
  // reset below makes a second call harmless.
  if (i->img) p_vkDestroyImage(s.dev, i->img, nullptr);
  if (i->mem) p_vkFreeMemory(s.dev, i->mem, nullptr);
  *i = Image{};
}

void destroy_staging(Staging* b) {
  // The order is unmap, destroy the buffer, then free the memory it was bound to. A half-built
  // buffer from create_host_buffer comes through here too, hence a test for each handle.
  if (b->map) p_vkUnmapMemory(s.dev, b->mem);
  if (b->buf) p_vkDestroyBuffer(s.dev, b->buf, nullptr);
  if (b->mem) p_vkFreeMemory(s.dev, b->mem, nullptr);
  *b = Staging{};
}

// A buffer in host-visible, coherent memory, mapped whole; on failure
// nothing is left.
bool create_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, Staging* out) {
  // Built in a local and copied to out only at the end, so a failure leaves the caller's structure
  // as it was. The mapping lasts for the buffer's whole life, and coherent memory means that CPU
  // writes need no explicit flush.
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
  // The test of type comes first and stops the chain: with type -1 the memory index above holds a
  // meaningless large number that must not reach the allocation.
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
  // Best fit keeps the large buffers free for large requests. With free buffers of 64 KB and 256
  // KB, a request for 40 KB takes the first and one for 100 KB the second. The buffer handed out
  // may thus be larger than asked, and its size field gives the real size, not the request.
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
  // Set before the copy into the ring, so that the slot is already taken when the caller gets its
  // own copy. The two copies share one buffer handle, and staging_release finds the slot again by
  // that handle.
  b.in_use = 1;
  s_cur.alloc++;
  s_cur.alloc_kb += static_cast<uint32_t>(size / 1024);
  // If all 16 slots hold a buffer the loop stores nothing; staging_release will then not find the
  // handle and destroys the buffer instead of keeping it.
  for (int i = 0; i < 16; ++i)
    if (!s.staging[i].buf) {
      s.staging[i] = b;
      break;
    }
  *out = b;
  return true;
}

void staging_release(const Staging& b) {
  // A ring buffer is only marked free and keeps its memory and mapping for the next make_staging.
  // The device must be done with it by now, as the next user may overwrite it at once;
  // later_release puts this off until the next synchronisation.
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
  // Counts the requests, not the command buffers: calls between two synchronisation points share
  // one buffer and are recorded into it in call order.
  s_cur.oneshot++;
  if (s.work) return s.work;
  VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ai.commandPool = s.work_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  // Null is returned when allocation or begin fails, so callers must test the result before
  // recording.
  if (p_vkAllocateCommandBuffers(s.dev, &ai, &s.work) != VK_SUCCESS) return s.work = VK_NULL_HANDLE;
  VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // A buffer that could not be begun is given back at once; otherwise the next call would find
  // s.work set and return a buffer that is not recording.
  if (p_vkBeginCommandBuffer(s.work, &bi) != VK_SUCCESS) {
    p_vkFreeCommandBuffers(s.dev, s.work_pool, 1, &s.work);
    s.work = VK_NULL_HANDLE;
  }
  return s.work;
}

// Recorded work reaches the device only here: submitted and drained.
bool gpu_sync() {
  // After this call a command buffer taken from work() earlier must not be used again: it has been
  // submitted and s.work is null, so the next work() begins another.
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
    // A failed end and a failed submit both arrive here, under the same printed name. Either marks
    // the device lost and makes the result false.
    if (r != VK_SUCCESS) mark_lost("vkQueueSubmit(work)", r), ok = false;
    s.work = VK_NULL_HANDLE;
  }
  // The wait depends on work_pending, not on the submit above. Code that records work must set the
  // flag itself, as init_context does after its clears; without it the submit would not be waited
  // for, and the staging buffers below would be released while the device may still read them.
  if (s.work_pending) {
    const uint64_t t0 = us_now();
    const VkResult r = p_vkQueueWaitIdle(s.queue);
    s_cur.wait_us += static_cast<uint32_t>(us_now() - t0);
    if (r != VK_SUCCESS) mark_lost("vkQueueWaitIdle", r), ok = false;
    // Allowed only after the wait, since Vulkan forbids resetting a pool while a command buffer
    // from it is still executing.
    p_vkResetCommandPool(s.dev, s.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    s.work_pending = 0;
  }
  for (const Staging& b : s.pending) staging_release(b);
  s.pending.clear();
  if (ok) arena_compact();
  return ok;
}

void later_release(const Staging& b) {
  // Caps the list at 1024 entries by forcing a synchronisation. That can end the current work
  // buffer, so a caller that goes on recording must ask work() again after this call. The new
  // buffer is added after the drain and waits for the next one.
  if (s.pending.size() >= 1024) gpu_sync();
  s.pending.push_back(b);
}

void barrier(VkCommandBuffer cmd, Image* img, VkImageLayout to) {
  // Nothing is recorded when the layout already matches, so this call does not order two uses of
  // an image in one and the same layout.
  if (img->layout == to) return;
  // Maps a layout to the pipeline stage and the accesses that go with it. It is used for both ends
  // of the transition: the old layout says which work must finish, the new one which work must
  // wait.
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
  // The layout is updated when the barrier is recorded, not when it runs. The field is right only
  // if command buffers are submitted in the order in which they were recorded.
  img->layout = to;
}

// ---- Swapchain ----

bool create_swapchain() {
  VkSurfaceCapabilitiesKHR caps;
  if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.phys, s.surface, &caps) != VK_SUCCESS) return false;
  uint32_t nf = 16;
  VkSurfaceFormatKHR formats[16];
  // Only negative results are errors. With more than 16 formats the call returns VK_INCOMPLETE,
  // which is positive, and the first 16 are enough to choose from. If the preferred 8-bit BGRA
  // format is not among them, the first one listed is used.
  if (p_vkGetPhysicalDeviceSurfaceFormatsKHR(s.phys, s.surface, &nf, formats) < 0 || nf == 0) return false;
  VkSurfaceFormatKHR f = formats[0];
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      f = formats[i];
      break;
    }
  VkExtent2D e = caps.currentExtent;
  // This value is Vulkan's mark for a surface that takes its size from the swapchain, so the
  // window's size in pixels is asked of SDL instead.
  if (e.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s.win, &w, &h);
    e = {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
  }
  // Clamped to what the surface allows; a window of no size presents nothing.
  e.width = std::clamp(e.width, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width));
  // std::clamp needs a lower bound no greater than the upper one. Should a surface report minimum
  // 1 and maximum 0, the inner max makes both bounds 1.
  e.height =
      std::clamp(e.height, caps.minImageExtent.height, std::max(caps.minImageExtent.height, caps.maxImageExtent.height));
  s.sc_extent = e;
  s.sc_format = f.format;
  // Counts as success with no swapchain made, so that start-up goes on with a minimised window.
  // Callers must look at s.swapchain and not only at the result.
  if (e.width == 0 || e.height == 0) return true;
  // One image more than the minimum leaves one to draw into while the others are held for display.
  // A maximum of 0 means no limit: minimum 2 and maximum 0 give 3, minimum 2 and maximum 2 give 2.
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
  uint32_t nm = 8;
  VkPresentModeKHR modes[8];
  if (p_vkGetPhysicalDeviceSurfacePresentModesKHR(s.phys, s.surface, &nm, modes) < 0) nm = 0;
  const VkPresentModeKHR want = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  // FIFO is the one mode Vulkan requires of every surface, so it serves when the wanted mode is
  // absent or the list could not be read.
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
  // Copying out of the swapchain images is optional for a surface, so that usage is requested only
  // when it is offered; asking for it regardless could make the creation fail.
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

// Clearing the handle and the count lets this run again, or run when no swapchain was ever made.
void destroy_swapchain() {
  pp_release_swapchain();
  if (s.swapchain) p_vkDestroySwapchainKHR(s.dev, s.swapchain, nullptr);
  s.swapchain = VK_NULL_HANDLE;
  s.sc_count = 0;
}

// ---- Start-up ----

template <typename F>
static bool resolve(F* out, PFN_vkVoidFunction fn, const char* name) {
  *out = reinterpret_cast<F>(fn);
  // One missing function ends the start: the macros that call this return false from init_context
  // at the first null pointer, and the message names the function.
  if (!fn) {
    char b[96];
    std::snprintf(b, sizeof b, "missing %s", name);
    msg(b);
    return false;
  }
  return true;
}

static bool pick_device() {
  uint32_t n = 0;
  if (p_vkEnumeratePhysicalDevices(s.instance, &n, nullptr) < 0 || n == 0) return msg("no Vulkan physical devices"), false;
  n = std::min(n, 8u);
  VkPhysicalDevice devs[8];
  if (p_vkEnumeratePhysicalDevices(s.instance, &n, devs) < 0) return msg("no Vulkan physical devices"), false;
  // Scores start at 1, so the first usable device beats the initial 0, and the strict comparison
  // keeps the earlier of two equals. With an integrated device followed by two discrete ones
  // (scores 1, 2, 2), the second device is chosen.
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
    // Takes the first family that can both draw and present to this surface. A device that offers
    // the two only in separate families is passed over, because a single queue is created for
    // everything.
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

static bool has_layer(const char* name) {
  uint32_t n = 0;
  if (p_vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS) return false;
  // The entries start zeroed, so if the second call writes fewer than the first one counted, the
  // rest hold empty names that match nothing.
  std::vector<VkLayerProperties> v(n);
  if (p_vkEnumerateInstanceLayerProperties(&n, v.data()) < 0) return false;
  for (const VkLayerProperties& l : v)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

static bool init_context(SDL_Window* window) {
  // The steps depend on one another: library, global functions, instance, instance functions,
  // surface, device, device functions, then the objects made with them. A failure returns at once
  // and leaves what was made in the state, for vk_renderer_shutdown to release.
  s.win = window;
  if (!vk_renderer_load_library()) return false;
  p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!p_vkGetInstanceProcAddr) return msg("no vkGetInstanceProcAddr from SDL"), false;
// Without an instance Vulkan hands out only a few functions, those needed to create one, so the
// three function lists are fetched in stages.
#define VK_GET_GLOBAL(name) \
  if (!resolve(&p_##name, p_vkGetInstanceProcAddr(VK_NULL_HANDLE, #name), #name)) return false;
  VK_GLOBAL_FNS(VK_GET_GLOBAL)
  unsigned int next = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(window, &next, nullptr)) return msg("SDL_Vulkan_GetInstanceExtensions failed"), false;
  // Every extension SDL names is enabled (the list is as long as it is).
  std::vector<const char*> exts(next);
  if (!SDL_Vulkan_GetInstanceExtensions(window, &next, exts.data())) return msg("SDL_Vulkan_GetInstanceExtensions failed"), false;
  // The count goes in as the room available and comes out as the number written, so the list is
  // trimmed to the names that were filled in.
  exts.resize(next);
  // Validation needs both the switch and the installed layer. Naming a layer that is not there
  // would make vkCreateInstance fail, so without it the start goes on unvalidated.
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
    // A messenger that cannot be made does not fail the start; s_validation_active then stays 0,
    // which tells a caller that an error count of 0 proves nothing.
    if (p_vkCreateDebugUtilsMessengerEXT &&
        p_vkCreateDebugUtilsMessengerEXT(s.instance, &mi, nullptr, &s.messenger) == VK_SUCCESS)
      s_validation_active = 1;
  }
  // The surface must exist before a device is picked, since pick_device asks each queue family
  // whether it can present to it.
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
  // Only this feature is switched on. Drawing code that needs another one must have it tested and
  // enabled here first.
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
  // This pool serves the two long-lived frame command buffers, and the flag lets each be
  // re-recorded on its own. The work pool below lacks it and is reset as a whole in gpu_sync.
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
    // Created signalled, so that a wait on a fence before its first submit returns at once instead
    // of running into the timeout.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (p_vkCreateSemaphore(s.dev, &si, nullptr, &s.sem_acquire[i]) != VK_SUCCESS ||
        p_vkCreateSemaphore(s.dev, &si, nullptr, &s.sem_render[i]) != VK_SUCCESS ||
        p_vkCreateFence(s.dev, &fi, nullptr, &s.fence[i]) != VK_SUCCESS)
      return msg("sync object creation failed"), false;
  }
  const VkImageUsageFlags colour = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Only the first image grows with the scale: at 2 it is 2048 by 1024, while the other two stay
  // at 1024 by 512. The scale must be set before the start, as the size is fixed here.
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
  // New images have undefined contents and layout. Each is moved to the layout a clear needs,
  // zeroed, and left as a transfer source, with barrier() keeping the tracked layout in step.
  for (Image* i : {&s.vram, &s.raw, &s.up}) {
    barrier(cmd, i, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdClearColorImage(cmd, i->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &all);
    barrier(cmd, i, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  }
  // Tells gpu_sync to wait for the clears, which must be finished before the first upload.
  s.work_pending = 1;
  if (!gpu_sync()) return msg("start-up submit failed"), false;
  s.ready = 1;
  // The device copies start equal to the CPU copy.
  s_up.n = 0;
  // The corners are inclusive: 1023 and 511 are the last column and row, so the whole 1024 by 512
  // area is queued.
  upq_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (!gpu_sync()) return msg("start-up upload failed"), false;
  // Set only once the first upload has succeeded. vk_renderer_ready and a repeated
  // vk_renderer_init_context report success from this flag, not from s.ready or the device handle.
  s.ctx_ok = 1;
  msg("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return true;
}

}  // namespace vk_renderer_internal

using namespace vk_renderer_internal;

extern "C" {

// The pointer is kept and the table is not copied, so the caller must keep it alive for as long as
// the renderer may use it.
void vk_renderer_set_host_hooks(const VkRendererHostHooks* hooks) { s_hooks = hooks; }

int vk_renderer_init_context(SDL_Window* window) {
  // If an earlier start failed after the device was created, this returns 0 without trying again;
  // vk_renderer_shutdown has to clear the state first.
  if (s.dev) return s.ctx_ok;
  if (!window) return msg("no window"), 0;
  if (!init_context(window)) return 0;
  return 1;
}

// The pointer leads to a static buffer that the next message overwrites, so a caller that wants to
// keep the text must copy it.
const char* vk_renderer_last_message(void) { return s_last_msg; }

// Tests with an instance of its own and locally fetched functions, leaving the renderer's state
// and function pointers alone. The instance has no extensions, so no window is needed. On failure
// the reason is written, cut to size if need be; on success it is left empty.
int vk_renderer_probe(char* reason, int size) {
  auto fail = [&](const char* why) {
    if (reason && size > 0) std::snprintf(reason, static_cast<size_t>(size), "%s", why);
    return 0;
  };
  if (reason && size > 0) reason[0] = '\0';
  if (s.ctx_ok) return 1;
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
    char why[160];
    std::snprintf(why, sizeof why, "the Vulkan library could not be loaded (%s)", SDL_GetError());
    return fail(why);
  }
  // The library stays loaded for a start that follows.
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  auto create = gipa ? reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance")) : nullptr;
  if (!create) return fail("the Vulkan driver gives no entry points");
  VkApplicationInfo app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "tavrun";
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
  VkInstanceCreateInfo ci = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ci.pApplicationInfo = &app;
  VkInstance inst = VK_NULL_HANDLE;
  if (create(&ci, nullptr, &inst) != VK_SUCCESS) return fail("no Vulkan 1.1 instance could be made");
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(gipa(inst, "vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(inst, "vkEnumeratePhysicalDevices"));
  auto families = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
      gipa(inst, "vkGetPhysicalDeviceQueueFamilyProperties"));
  auto features = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures>(gipa(inst, "vkGetPhysicalDeviceFeatures"));
  const char* why = nullptr;
  uint32_t n = 0;
  if (!destroy || !enumerate || !families || !features) {
    why = "the Vulkan driver gives no entry points";
  } else if (enumerate(inst, &n, nullptr) < 0 || n == 0) {
    why = "no Vulkan device was found";
  } else {
    // A device with a graphics queue and the dual-source blending the
    // drawing needs (whether it presents to the window is known only with
    // the window).
    n = std::min(n, 8u);
    VkPhysicalDevice devs[8];
    if (enumerate(inst, &n, devs) < 0) n = 0;
    // From here why holds the best reason so far, and a null means a usable device, which ends the
    // loop. If device 0 draws but cannot blend as needed and device 1 cannot draw at all, the
    // reason stays the blending one, the more useful of the two.
    why = "no Vulkan device draws graphics";
    for (uint32_t d = 0; d < n && why; ++d) {
      uint32_t nq = 16;
      VkQueueFamilyProperties qf[16];
      families(devs[d], &nq, qf);
      bool graphics = false;
      for (uint32_t q = 0; q < std::min(nq, 16u); ++q) graphics |= (qf[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
      VkPhysicalDeviceFeatures f{};
      features(devs[d], &f);
      if (graphics && f.dualSrcBlend) why = nullptr;
      else if (graphics) why = "the Vulkan device lacks dual-source blending";
    }
  }
  // Reached by every path on which the instance was made, and before the result is given, so a
  // probe leaves no instance behind.
  if (destroy) destroy(inst, nullptr);
  return why ? fail(why) : 1;
}

int vk_renderer_load_library(void) {
  // Only success is remembered; after a failure the next call tries to load again.
  static int loaded = 0;
  if (loaded) return 1;
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) return msg("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"), 0;
  loaded = 1;
  return 1;
}

int vk_renderer_ready(void) { return s.ctx_ok && !s.lost; }
int vk_renderer_device_lost(void) { return s.lost; }

void vk_renderer_shutdown(void) {
  // Without a device the start stopped early, and at most the instance, the surface and the
  // messenger exist. The last two belong to the instance and must go before it.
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
    // Borrowed buffers go back before the ring is destroyed. In the other order staging_release
    // would no longer find their handles in the emptied slots and would destroy the same buffers a
    // second time.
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
    // Destroying a pool also frees the command buffers allocated from it, so the two frame buffers
    // need no call of their own.
    if (s.work_pool) p_vkDestroyCommandPool(s.dev, s.work_pool, nullptr);
    if (s.cmd_pool) p_vkDestroyCommandPool(s.dev, s.cmd_pool, nullptr);
  }
  // The device goes before the surface and the instance last of all, because Vulkan requires
  // whatever was created from an instance to be gone before it.
  p_vkDestroyDevice(s.dev, nullptr);
  if (s.surface) p_vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
  if (s.messenger && p_vkDestroyDebugUtilsMessengerEXT) p_vkDestroyDebugUtilsMessengerEXT(s.instance, s.messenger, nullptr);
  p_vkDestroyInstance(s.instance, nullptr);
  // Also clears the lost mark and ctx_ok, so a later vk_renderer_init_context starts afresh.
  s = State{};
  s_up.n = 0;
}

// Stored as given, with no range check; create_swapchain only tells zero from nonzero, so 1 and 2
// have the same effect.
void vk_renderer_set_present_mode(int swap_interval) { s_present_mode_req = swap_interval; }

int vk_perf_json(char* buffer, int size, int max_records) { return vkb_perf_json(&s_perf, buffer, size, max_records); }

// The count runs for the whole process: shutdown does not reset it, so errors from an earlier
// start are still included.
uint64_t vk_renderer_validation_errors(void) { return s_validation_errors; }
int vk_renderer_validation_active(void) { return s_validation_active; }

}  // extern "C"
