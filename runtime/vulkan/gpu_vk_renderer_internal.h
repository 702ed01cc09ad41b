// The Vulkan backend's internals, shared by its files: the Vulkan records
// and entry points, the device state and the values that several files
// read (each variable defined here, once), and the helpers that one file
// calls in another.
//
// The backend: start-up through SDL's Vulkan loader, the device, the
// swapchain and two frame slots, the VRAM colour image (RGBA8 at the
// internal scale) and the raw mirror (R16_UINT at 1x), the staging ring,
// the upload queue that brings CPU writes into both, the span program that
// draws every primitive into the colour image, the present pass and the
// performance ring.
//
//   gpu_vk_renderer.cpp          entry points, images and buffers, the work
//                                command buffer and the synchronisation
//                                point, the swapchain, start-up, shutdown
//   gpu_vk_renderer_draw.cpp     uploads, the span program and its batches,
//                                widescreen surfaces, the backend slots,
//                                read-back
//   gpu_vk_renderer_present.cpp  acquire and submission, overlays, the
//                                present pass, the present entry points
//
// Nothing outside runtime/vulkan/gpu_vk_renderer*.cpp includes this.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

#include "vulkan/vk_mirror.h"
#include "vulkan/vk_renderer.h"
#include "vk_spans.h"

namespace vk_renderer_internal {

// A zeroed Vulkan record of its structure type.
template <typename T>
T vk_struct(VkStructureType type) {
  T v{};
  v.sType = type;
  return v;
}

constexpr uint64_t kTimeoutNs = 2000000000ull;  // 2 s: a wait past it is a lost device

#define VK_FN(name) inline PFN_##name p_##name = nullptr;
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
inline PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
inline PFN_vkCreateDebugUtilsMessengerEXT p_vkCreateDebugUtilsMessengerEXT = nullptr;
inline PFN_vkDestroyDebugUtilsMessengerEXT p_vkDestroyDebugUtilsMessengerEXT = nullptr;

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
  VkPipeline pipe[2] = {};  // 0 F + B x factor (dual source), 1 B - F; every kind of span
  VkPipeline variant[tav_vk::kSpanVariants][2] = {};  // the same for the spans of one variant (tav_vk::span_variant), made on first use
  int variant_failed = 0;          // a variant could not be made: said once, the others draw
  Staging arena;  // the spans, persistently mapped
  uint8_t* arena_map = nullptr;
  uint32_t span_stride = 0;  // bytes of a span in the arena (the 1x record at 1x)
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
inline State s;

inline int s_scale = 1;
// Widescreen surfaces (gpu_vk_renderer_draw.cpp): width and margin in 1x
// pixels (0: off).
inline int s_wide_w = 0, s_wide_offset = 0;  // 1x pixels; 0: off
inline VkbUploadQueue s_up{};
inline VkbPerfRing s_perf{};
inline VkbFrameStats s_cur{};
inline const VkRendererHostHooks* s_hooks = nullptr;

inline constexpr VkColorComponentFlags kAllChannels =
    VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

// gpu_vk_renderer.cpp
void msg(const char* text);
void mark_lost(const char* what, VkResult r);
uint64_t us_now();
bool make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, Image* out);
void destroy_image(Image* i);
void destroy_staging(Staging* b);
bool create_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, Staging* out);
bool make_staging(VkDeviceSize size, Staging* out);
void staging_release(const Staging& b);
VkCommandBuffer work();
bool gpu_sync();
void later_release(const Staging& b);
void barrier(VkCommandBuffer cmd, Image* img, VkImageLayout to);
bool create_swapchain();
void destroy_swapchain();

// gpu_vk_renderer_draw.cpp
void flush_cpu_upload();
void upq_add(int x0, int y0, int x1, int y1);
VkShaderModule make_module(const uint32_t* words, size_t bytes);
bool make_sampler(VkFilter filter, VkSampler* out);
bool make_sampler_set_layout(VkDescriptorSetLayout* out);
void write_image_set(VkDescriptorSet set, VkSampler sampler, VkImageView view);
bool make_pipeline_layout(VkDescriptorSetLayout dsl, uint32_t push_bytes, VkPipelineLayout* out);
VkPipeline make_graphics_pipeline(VkShaderModule vs, VkShaderModule fs, const VkPipelineVertexInputStateCreateInfo& vi,
                                  VkPrimitiveTopology topology, const VkPipelineColorBlendAttachmentState& blend,
                                  VkPipelineLayout layout, VkRenderPass pass,
                                  const VkSpecializationInfo* fs_constants = nullptr,
                                  const VkSpecializationInfo* vs_constants = nullptr);
bool create_draw_resources();
void destroy_draw_resources();
void arena_compact();
bool wide_ready();

// gpu_vk_renderer_present.cpp
void cpres_free();
void pp_release_swapchain();
void pp_release_device();

}  // namespace vk_renderer_internal
