// The Vulkan backend's presentation: the frame slots' acquire and
// submission, the letterboxed picture (through the present pass, else a
// blit), the host's overlays over it, the cached CPU picture and the
// widescreen surfaces shown through it, and the performance ring's
// records.
#include "vulkan/vk_renderer.h"

#include "gpu_vk_renderer_internal.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/overlay_layout.h"
#include "gpu/sw_renderer.h"
#include "shaders/present_frag.h"
#include "shaders/present_vert.h"

namespace vk_renderer_internal {

// Shows one frame in the window, from emulated VRAM, a CPU picture, a widescreen surface or plain
// black. An entry point brings the GPU work up to date and calls acquire, which yields a swapchain
// image and a begun command buffer. The picture, black bars and overlays are then recorded,
// leaving the image in transfer-destination layout, the layout finish expects. finish submits,
// presents and moves to the other of two frame slots, and close_record ends the performance
// record. State lives in the shared s; s_cur gathers the counters. When acquire returns 0 nothing
// may be recorded or finished.
static int s_aspect_num = 4, s_aspect_den = 3;

static void telemetry_compose(int w, int h) {
  // The hooks table and its individual entries may be null, so both are tested before the call.
  if (s_hooks && s_hooks->telemetry_compose) s_hooks->telemetry_compose(3, s_scale, 0, 0, w, h, 0, 0);
}
static void telemetry_present(int ok) {
  if (s_hooks && s_hooks->telemetry_present) s_hooks->telemetry_present(ok);
}

// ---- Presentation ----

// 1 with the frame's command buffer begun and the image acquired.
static int acquire(uint32_t* index, VkCommandBuffer* cmd, uint32_t* slot) {
  // A lost device stays out of here, so no further Vulkan call is made on its fences or swapchain
  // by a present.
  if (!s.ctx_ok || s.lost) return 0;
  // The swapchain may be missing because an earlier rebuild failed or the window had no size. It
  // is tried again here on each present, so the picture returns once the window has an area.
  if (!s.swapchain) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s.win, &w, &h);
    if (w <= 0 || h <= 0) return 0;  // a window of no size: nothing to present into
    if (!create_swapchain() || !s.swapchain) return 0;
  }
  *slot = s.frame_idx & 1u;
  // The slot's fence tells that the GPU has finished the slot's previous frame. Its command
  // buffer, semaphores and overlay staging buffer may be reused only after this wait.
  VkResult r = p_vkWaitForFences(s.dev, 1, &s.fence[*slot], VK_TRUE, kTimeoutNs);
  if (r != VK_SUCCESS) return mark_lost("vkWaitForFences", r), 0;
  const uint64_t t0 = us_now();
  r = p_vkAcquireNextImageKHR(s.dev, s.swapchain, kTimeoutNs, s.sem_acquire[*slot], VK_NULL_HANDLE, index);
  s_cur.acquire_us += static_cast<uint32_t>(us_now() - t0);
  // An out-of-date swapchain gives no image and leaves the semaphore unsignalled, so this frame is
  // dropped and the slot is used again unchanged. The device must be idle before the old images
  // go, since the other slot's frame may still use them.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    p_vkDeviceWaitIdle(s.dev);
    destroy_swapchain();
    create_swapchain();
    return 0;
  }
  // A suboptimal result still delivers an image and signals the semaphore, so the frame goes on.
  // Other results, a timeout included, skip the frame; the message is printed once, the telemetry
  // is told each time.
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    if (!s.acquire_failed_logged) {
      s.acquire_failed_logged = 1;
      std::printf("tavrun: vulkan: vkAcquireNextImageKHR failed (VkResult %d); frames are skipped\n", static_cast<int>(r));
      std::fflush(stdout);
    }
    telemetry_present(0);
    return 0;
  }
  // The fence is reset only now that an image is held. Reset before a skipped frame, it would
  // never be signalled, and the next wait on this slot would run into its timeout.
  p_vkResetFences(s.dev, 1, &s.fence[*slot]);
  *cmd = s.cmd[*slot];
  p_vkResetCommandBuffer(*cmd, 0);
  VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if ((r = p_vkBeginCommandBuffer(*cmd, &bi)) != VK_SUCCESS) return mark_lost("vkBeginCommandBuffer", r), 0;
  return 1;
}

// Moves the swapchain image between layouts. From UNDEFINED the old contents are dropped, so no
// earlier access needs to be waited out and the source mask is 0. From transfer-destination the
// copies and blits must be made available first.
static void swapchain_barrier(VkCommandBuffer cmd, VkImage img, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.oldLayout = from;
  b.newLayout = to;
  b.srcAccessMask = from == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ? VK_ACCESS_TRANSFER_WRITE_BIT : 0;
  b.dstAccessMask = to == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ? VK_ACCESS_TRANSFER_WRITE_BIT : 0;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // The source stage is TRANSFER even for a fresh image, because finish makes the submission wait
  // for the acquire semaphore at that stage. The layout change is thereby ordered after the image
  // is really available.
  p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         to == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT
                                                               : VK_PIPELINE_STAGE_TRANSFER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &b);
}

// Fills the image with opaque black, which becomes the bars around the picture. The image must
// already be in transfer-destination layout.
static void clear_black(VkCommandBuffer cmd, VkImage img) {
  VkClearColorValue black{};
  black.float32[3] = 1.0f;
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &all);
  // The blit that follows writes the same pixels, and two transfer commands have no order of their
  // own. Without this barrier the clear could land on top of the picture.
  VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0, nullptr, 0,
                         nullptr);
}

// Ends the frame that acquire began: submit, present, next slot. The image must come in as
// transfer-destination, whichever path drew the picture.
static void finish(VkCommandBuffer cmd, VkImage img, uint32_t index, uint32_t slot) {
  swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  VkResult r = p_vkEndCommandBuffer(cmd);
  if (r != VK_SUCCESS) return mark_lost("vkEndCommandBuffer", r);
  // These are the stages that first touch the swapchain image: transfer for the clear and blit
  // path, colour output for the present pass. Work in earlier stages may start before the image is
  // available.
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
  // After a failed submission sem_render will not be signalled, so the function leaves before the
  // present that would wait for it.
  if (r != VK_SUCCESS) {
    // The fence was reset: a new one, signalled, keeps the next wait finite.
    p_vkDestroyFence(s.dev, s.fence[slot], nullptr);
    VkFenceCreateInfo fi = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (p_vkCreateFence(s.dev, &fi, nullptr, &s.fence[slot]) != VK_SUCCESS) s.fence[slot] = VK_NULL_HANDLE;
    return mark_lost("vkQueueSubmit(present)", r);
  }
  telemetry_compose(static_cast<int>(s.sc_extent.width), static_cast<int>(s.sc_extent.height));
  // The present waits for sem_render, which the submission signals when the drawing is complete,
  // so the image is not shown half drawn.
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
  // The frame was submitted, but the window no longer fits the swapchain. The device is idled
  // before the images and their framebuffers are replaced; a suboptimal result keeps the present
  // swapchain.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    p_vkDeviceWaitIdle(s.dev);
    destroy_swapchain();
    create_swapchain();
  }
  // Alternates the slot, since acquire takes the lowest bit: 0, 1, 0, 1. Frames skipped in acquire
  // do not reach this line and so keep their slot.
  s.frame_idx++;
}

// Called at the end of a present that got past acquire. The counters use +=, so the time of a
// skipped acquire stays in s_cur and joins the next record.
static void close_record() { vkb_perf_close(&s_perf, &s_cur, SDL_GetPerformanceCounter()); }

// Blits a source image area into the letterboxed rectangle of the image.
static void blit_into(VkCommandBuffer cmd, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, const int r[4],
                      int linear) {
  // An empty rectangle draws nothing and leaves the black of the clear. The source must be in
  // transfer-source layout and the destination in transfer-destination.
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

// Fits the display aspect, or 4:3 when forced, into the current swapchain extent. The result is
// {left, top, right, bottom} in window pixels, with right and bottom exclusive.
static void dest_rect(int force_4_3, int r[4]) {
  const int num = force_4_3 ? 4 : s_aspect_num, den = force_4_3 ? 3 : s_aspect_den;
  vkb_letterbox(static_cast<int>(s.sc_extent.width), static_cast<int>(s.sc_extent.height), num, den, &r[0], &r[1],
                &r[2], &r[3]);
}

// Drops the cached picture and its size. The queue is drained first because a submitted frame may
// still read the image; the zero size makes the next staged present build a new one.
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
// swapchain holds B8G8R8A8 (the images' 0xAARRGGBB in memory), each at the
// place and whole multiple of its size that every renderer gives it over a
// window of this size (base/overlay_layout.h), widened on the CPU into the
// staging buffer; later images cover earlier ones. Without room for them,
// the frame shows none.
static void compose_overlays(VkCommandBuffer cmd, VkImage img, uint32_t slot) {
  if (!s_hooks || (s.sc_format != VK_FORMAT_B8G8R8A8_UNORM && s.sc_format != VK_FORMAT_B8G8R8A8_SRGB)) return;
  // One overlay that passed the checks: the hook's own pixels, which are read again when copied
  // below, and its place and multiple in the window.
  struct Shown {
    const uint32_t* px;
    int w, h;  // of the image
    OverlayPlace at;
  };
  const int W = static_cast<int>(s.sc_extent.width), H = static_cast<int>(s.sc_extent.height);
  Shown shown[4];
  int n = 0;
  VkDeviceSize total = 0;
  // Asks one hook for its image and leaves it out when the hook is absent, declines, or returns no
  // pixels or no area. There are four calls below, which is the size of shown.
  auto take = [&](VkOverlayImageFn fn, int kind) {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!fn || !fn(&px, &w, &h) || !px || w <= 0 || h <= 0) return;
    const float slide = kind == OVERLAY_REWIND && s_hooks->rewind_slide ? s_hooks->rewind_slide() : 1.0f;
    const OverlayPlace at = overlay_place(kind, W, H, w, h, slide);
    shown[n++] = {px, w, h, at};
    // Bytes of the enlarged image: 100 x 20 at k = 2 takes 200 * 40 * 4 = 32000. The sum sizes one
    // buffer holding the images back to back.
    total += static_cast<VkDeviceSize>(w) * at.k * h * at.k * 4;
  };
  take(s_hooks->osd_image, OVERLAY_MESSAGE);
  take(s_hooks->volume_image, OVERLAY_VOLUME);
  take(s_hooks->rewind_image, OVERLAY_REWIND);
  take(s_hooks->menu_image, OVERLAY_MENU);
  if (!n) return;
  Staging& buf = s.osd[slot & 1];
  // The buffer grows when needed and is kept between frames, one per slot, so the other slot's
  // frame may still be reading its own. It is emptied before the new allocation so that a failure
  // leaves no released handle behind.
  if (total > buf.size) {
    if (buf.buf) staging_release(buf);  // idle: the slot's fence was waited for
    buf = Staging{};
    if (!make_staging(total, &buf)) return;
  }
  // Puts the overlay copies after the clear and blit, which write the same image. After the
  // present pass, its second subpass dependency already gives this order.
  VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0, nullptr, 0,
                         nullptr);
  VkDeviceSize off = 0;
  for (int i = 0; i < n; ++i) {
    const Shown& o = shown[i];
    const int k = o.at.k, ow = o.w * k, oh = o.h * k;
    uint32_t* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(buf.map) + off);
    if (k == 1) {
      std::memcpy(dst, o.px, static_cast<size_t>(o.w) * o.h * 4);
    } else {
      // Nearest enlargement: each source pixel becomes a k x k block. With k = 2, row 5 reads
      // source row 2 and column 7 reads source column 3.
      for (int y = 0; y < oh; ++y) {
        const uint32_t* src = o.px + static_cast<size_t>(y / k) * o.w;
        uint32_t* row = dst + static_cast<size_t>(y) * ow;
        for (int x = 0; x < ow; ++x) row[x] = src[x / k];
      }
    }
    // Clipped to the image; what lies above or left of it is cut off.
    const int sx = std::max(0, -o.at.x), sy = std::max(0, -o.at.y);
    // With at.x = -10 and ow = 50, sx is 10, x is 0 and w is at most 40: the ten hidden columns
    // are skipped in the buffer. Vulkan does not allow a copy region outside the image, so both
    // sides are clipped.
    const int x = o.at.x + sx, y = o.at.y + sy;
    const int w = std::min(ow - sx, W - x), h = std::min(oh - sy, H - y);
    if (w > 0 && h > 0) {
      VkBufferImageCopy c{};
      // Starts at the first visible pixel. The row length stays the full ow, so that the clipped
      // copy still steps over whole buffer rows.
      c.bufferOffset = off + (static_cast<VkDeviceSize>(sy) * ow + sx) * 4;
      c.bufferRowLength = static_cast<uint32_t>(ow);
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c.imageOffset = {x, y, 0};
      c.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
      p_vkCmdCopyBufferToImage(cmd, buf.buf, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
    // Advances by the full size even when the overlay was clipped away, matching the total
    // computed above.
    off += static_cast<VkDeviceSize>(ow) * oh * 4;
  }
}

// ---- The present pass ----

struct PresentPush {
  // The size of this struct is also the push constant range of the pipeline layout, and the
  // fragment shader reads these bytes, so the three must change together.
  float area[4];  // u0, v0, u1, v1 of the source
};

// The programs, samplers, set layout, pool, the two sets over the VRAM
// view and the layout; made once.
static bool pp_init_device() {
  // The pipeline layout is made last, so its presence means that all the rest exists. A failure
  // part way leaves the earlier handles in s for pp_release_device, and pp_failed prevents a
  // second run from overwriting them.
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
  // Set 0 samples with nearest and set 1 with linear filtering, both from the VRAM view. pp_draw
  // chooses between them by index, so the order must match the sampler loop above.
  for (int i = 0; i < 2; ++i) write_image_set(s.pp_ds[i], s.pp_samp[i], s.vram_view);
  return make_pipeline_layout(s.pp_dsl, sizeof(PresentPush), &s.pp_pl);
}

// The render pass and pipeline of the swapchain's format.
static bool pp_init_swapchain() {
  if (s.pp_pipe) return true;
  VkAttachmentDescription at{};
  at.format = s.sc_format;
  at.samples = VK_SAMPLE_COUNT_1_BIT;
  // The clear covers the full image and gives the black bars, so the present pass needs no
  // clear_black and may start from an undefined layout.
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
  // The first dependency waits at colour output, the stage where the submission waits for the
  // acquire semaphore, so the layout change cannot precede the acquire. The second makes the drawn
  // picture available to the overlay copies.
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
  // No vertex buffers: the vertex shader has to produce the three corners by itself. Blending
  // stays off in the zeroed attachment state.
  const VkPipelineVertexInputStateCreateInfo vi =
      vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineColorBlendAttachmentState ba{};
  ba.colorWriteMask = kAllChannels;
  s.pp_pipe = make_graphics_pipeline(s.pp_vs, s.pp_fs, vi, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, ba, s.pp_pl, s.pp_rp);
  return s.pp_pipe != VK_NULL_HANDLE;
}

// Releases what depends on the swapchain's images, format or size. Handles are set to null, so a
// repeated call does nothing and pp_ready builds them again for the next swapchain. The GPU must
// be done with them.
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

// Releases the swapchain part first, then the objects made once per device. The descriptor sets
// have no release of their own; they go with their pool.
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
static bool pp_ready(uint32_t index) {
  if (s.pp_failed) return false;
  bool ok = pp_init_device() && pp_init_swapchain();
  // The view and framebuffer are made the first time an image index comes up and kept until the
  // swapchain goes. The arrays hold eight entries, so index 8 or above gives up the pass and
  // selects the blit path.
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
static void pp_draw(VkCommandBuffer cmd, uint32_t index, int linear, const int r[4], const float area[4]) {
  VkClearValue black{};
  black.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo bi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  bi.renderPass = s.pp_rp;
  bi.framebuffer = s.pp_fbs[index];
  bi.renderArea = {{0, 0}, s.sc_extent};
  bi.clearValueCount = 1;
  bi.pClearValues = &black;
  p_vkCmdBeginRenderPass(cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
  // A viewport of zero width is not allowed, so an empty rectangle only gets the clear from the
  // render pass.
  if (r[2] > r[0] && r[3] > r[1]) {
    const VkViewport vp{static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2] - r[0]),
                        static_cast<float>(r[3] - r[1]), 0, 1};
    // The scissor equals the rectangle, so whatever part of the single triangle reaches beyond it
    // is cut off and the bars stay black.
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
static void present_staged(const Staging& b, int w, int h, const int r[4], int linear) {
  // The image is kept while the size stays the same. It is replaced before acquire, so on failure
  // no swapchain image is held and vk_renderer_present_blank can run its own acquire.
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
  // Nothing was recorded yet, so the staging buffer can be released at once.
  if (!acquire(&index, &cmd, &slot)) return staging_release(b);
  VkImage img = s.sc_images[index];
  barrier(cmd, &s.cpres, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
  p_vkCmdCopyBufferToImage(cmd, b.buf, s.cpres.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  barrier(cmd, &s.cpres, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // The old contents are not needed because the clear covers the full image.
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

}  // namespace vk_renderer_internal

using namespace vk_renderer_internal;

extern "C" {

// A zero or negative part selects 4:3, which also keeps a zero divisor out of the letterbox. It
// takes effect at the next present.
void vk_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num;
  s_aspect_den = den;
}

// Returns 0 only without a context. A frame skipped in acquire still returns 1, so the caller does
// not take it for a missing backend.
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
  if (!s.ctx_ok) return 0;
  // Pending CPU writes to VRAM are flushed before the sync, and both come before the present's own
  // command buffer is begun.
  flush_cpu_upload();
  gpu_sync();
  uint32_t index = 0, slot = 0;
  VkCommandBuffer cmd;
  if (!acquire(&index, &cmd, &slot)) return 1;
  VkImage img = s.sc_images[index];
  int r[4];
  // The rectangle is computed after acquire, which may have just created the swapchain and so set
  // its extent.
  dest_rect(force_4_3, r);
  std::memcpy(s.last_rect, r, sizeof r);
  // The area is limited to the 1024 x 512 VRAM rather than wrapped. One lying wholly outside
  // becomes empty and shows as black.
  const int x0 = std::clamp(x, 0, 1024), y0 = std::clamp(y, 0, 512);
  const int x1 = std::clamp(x + w, 0, 1024), y1 = std::clamp(y + h, 0, 512);
  if (pp_ready(index)) {
    // The present pass samples the area into the rectangle.
    barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Texture coordinates do not depend on the render scale: x = 320, w = 320 gives 0.3125 to
    // 0.625. The blit below needs real pixels instead, at scale 2 from 640 to 1280.
    const float area[4] = {x0 / 1024.0f, y0 / 512.0f, x1 / 1024.0f, y1 / 512.0f};
    const int none[4] = {0, 0, 0, 0};
    pp_draw(cmd, index, linear, x1 > x0 && y1 > y0 ? r : none, area);
    // VRAM goes back to transfer-source at once; the blit path relies on that layout and has no
    // barrier of its own.
    barrier(cmd, &s.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  } else {
    swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    clear_black(cmd, img);
    const int k = s_scale;
    // A blit copies the channels as the image holds them (c x 8): only
    // the present pass widens them.
    if (x1 > x0 && y1 > y0) blit_into(cmd, s.vram.img, x0 * k, y0 * k, x1 * k, y1 * k, img, r, linear);
  }
  compose_overlays(cmd, img, slot);
  finish(cmd, img, index, slot);
  close_record();
  return 1;
}

// Takes w * h tightly packed 32-bit pixels and copies them before returning. Missing pixels, an
// empty size or a failed allocation present black instead.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, int force_4_3) {
  if (!s.ctx_ok) return;
  if (!pixels || w <= 0 || h <= 0) return vk_renderer_present_blank();
  gpu_sync();
  Staging b;
  if (!make_staging(static_cast<VkDeviceSize>(w) * h * 4, &b)) return vk_renderer_present_blank();
  std::memcpy(b.map, pixels, static_cast<size_t>(w) * h * 4);
  int r[4];
  dest_rect(force_4_3, r);
  // Only the top and bottom edges are handed over; the left and right ones stay as the letterbox
  // gave them.
  vkb_letterbox_lines(h, &r[1], &r[3]);
  present_staged(b, w, h, r, linear);
}

// Returns 0 before acquiring anything when there is no wide surface to show, so the caller can
// still present this frame another way. Once the staged present has been called it returns 1.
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

// Also the fallback of the staged and CPU presents. Overlays are still drawn, so messages and the
// menu remain visible without a picture.
void vk_renderer_present_blank(void) {
  if (!s.ctx_ok) return;
  gpu_sync();
  uint32_t index = 0, slot = 0;
  VkCommandBuffer cmd;
  if (!acquire(&index, &cmd, &slot)) return;
  VkImage img = s.sc_images[index];
  swapchain_barrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  clear_black(cmd, img);
  // No picture is on screen, so vk_renderer_last_present_rect reports an empty rectangle.
  std::memset(s.last_rect, 0, sizeof s.last_rect);
  compose_overlays(cmd, img, slot);
  finish(cmd, img, index, slot);
  close_record();
}

// Window pixels of the last picture recorded, as left, top, right, bottom; null outputs are
// skipped.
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

}  // extern "C"
