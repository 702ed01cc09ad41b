// The Vulkan backend's drawing: the upload queue that brings CPU writes
// into the VRAM colour image and the raw mirror, the span program that
// draws every primitive into the colour image and its batches, the
// widescreen surfaces, the backend slots (the per-primitive path from a
// slot to the recorded draw is all here) and the read-back of the device's
// VRAM.
//
// A VRAM word w becomes R = (w & 31) * 8, G = (w >> 5 & 31) * 8, B = (w >> 10
// & 31) * 8 and A = 255 when bit 15 is set; packing back takes each channel
// c (0..1) as (c * 255 + 0.5) >> 3, so a round trip returns every word.
#include "vulkan/vk_renderer.h"

#include "gpu_vk_renderer_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "shaders/span_frag.h"
#include "shaders/span_frag_strips.h"
#include "shaders/span_vert.h"
#include "shaders/span_vert_strips.h"

namespace vk_renderer_internal {

// The base last targeted by the widescreen engine, whether a target is
// current (see the widescreen section).
static int s_wide_cur_base = -1;
static int s_wide_target = 0;  // a target is current
static uint16_t* s_vram = nullptr;
static int s_depth24_skip = 0;

// ---- Uploads ----

static void flush_batch();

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

static void upq_add_cb(void*, int x0, int y0, int x1, int y1) { upq_add(x0, y0, x1, y1); }

// The 24-bit rule: entering or leaving 24-bit mode forgets the pending
// uploads (24-bit pictures are presented from the CPU copy).
static void depth24_transition() {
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
  int32_t pad0;
  int32_t pass;  // 0 every fragment, 1 those that do not blend, 2 those that blend
  float aoff;    // the texture filter's sampling offset at the scale
  int32_t pad;
};

static uint32_t s_abase = 0, s_acount = 0;  // first span not yet drawn, spans since
// How the open batch is drawn: 0 one draw, dual-source add; 1 one draw,
// reverse subtract (untextured B - F); 2 two draws, opaque texels then the
// subtracted ones (one textured primitive). -1 when empty.
static int s_bmode = -1;
static int s_btex = 0;  // the open batch holds a textured primitive ("tex", else "geo")
static tav_vk::SpanBox s_rawdirty;  // drawn on the device since the raw mirror was refreshed
// The open batch as runs of spans of one variant, each drawn by the
// pipeline made for it (first: the run's first span after s_abase).
struct VariantRun {
  uint32_t first, count;
  int variant;
};
static std::vector<VariantRun> s_runs;
static std::vector<tav_vk::VkSpan> s_prim;  // the primitive being added

static bool make_view(VkImage img, VkFormat format, VkImageView* out) {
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
                                  VkPipelineLayout layout, VkRenderPass pass,
                                  const VkSpecializationInfo* fs_constants, const VkSpecializationInfo* vs_constants) {
  VkPipelineShaderStageCreateInfo st[2];
  for (int i = 0; i < 2; ++i) {
    st[i] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    st[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    st[i].module = i ? fs : vs;
    st[i].pName = "main";
  }
  st[0].pSpecializationInfo = vs_constants;
  st[1].pSpecializationInfo = fs_constants;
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

// The span program's pipeline: F + B x factor (the fragment's second
// output), or B - F; at 1x over the 1x records and attributes. variant < 0
// draws every span; else only spans of that variant, their kind and flags
// given as the program's constants.
static VkPipeline make_pipeline(bool subtract, int variant = -1) {
  const uint32_t count = s_scale == 1 ? tav_vk::kSpanAttributes1x : tav_vk::kSpanAttributes;
  VkVertexInputBindingDescription bind{0, s.span_stride, VK_VERTEX_INPUT_RATE_INSTANCE};
  VkVertexInputAttributeDescription attrs[tav_vk::kSpanAttributes];
  for (uint32_t i = 0; i < count; ++i) {
    const bool real = tav_vk::span_attribute_is_float(i);
    attrs[i] = {i, 0, real ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R32G32B32A32_SINT, i * 16};
  }
  VkPipelineVertexInputStateCreateInfo vi =
      vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &bind;
  vi.vertexAttributeDescriptionCount = count;
  vi.pVertexAttributeDescriptions = attrs;
  VkPipelineColorBlendAttachmentState ba{};
  // Opaque spans (factor 0, F + B x 0) are written without reading B.
  ba.blendEnable = variant < 0 || (variant & tav_vk::kVariantSemi) || subtract ? VK_TRUE : VK_FALSE;
  ba.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  ba.dstColorBlendFactor = subtract ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_SRC1_COLOR;
  ba.colorBlendOp = subtract ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
  ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  ba.alphaBlendOp = VK_BLEND_OP_ADD;
  ba.colorWriteMask = kAllChannels;
  // The programs' constants: KIND, STRIP, BILINEAR, PERSP, SCALE,
  // MASKCHECK (-1: read from the flags).
  int32_t constants[6] = {-1, -1, -1, -1, s_scale, -1};
  if (variant >= 0)
    constants[0] = variant & 7, constants[1] = (variant >> 3) & 1, constants[2] = (variant >> 4) & 1,
    constants[3] = (variant >> 5) & 1, constants[5] = (variant >> 7) & 1;
  VkSpecializationMapEntry entries[6];
  for (uint32_t i = 0; i < 6; ++i) entries[i] = {i, i * 4, 4};
  const VkSpecializationInfo si{6, entries, sizeof constants, constants};
  return make_graphics_pipeline(s.vs, s.fs, vi, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, ba, s.layout, s.rpass, &si, &si);
}

// The pipeline for the spans of one variant (made on first use); the one
// for every span when it cannot be made.
static VkPipeline variant_pipeline(int variant, int subtract) {
  VkPipeline& p = s.variant[variant][subtract];
  if (!p && !s.variant_failed) {
    p = make_pipeline(subtract != 0, variant);
    if (!p) {
      s.variant_failed = 1;
      msg("a specialised span pipeline could not be made; drawing with the general one");
    }
  }
  return p ? p : s.pipe[subtract];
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
  // Above 1x the program built with STRIPS (scaled triangles' edge walk).
  const bool strips = s_scale > 1;
  s.vs = strips ? make_module(k_span_vert_strips, sizeof k_span_vert_strips)
                : make_module(k_span_vert, sizeof k_span_vert);
  s.fs = strips ? make_module(k_span_frag_strips, sizeof k_span_frag_strips)
                : make_module(k_span_frag, sizeof k_span_frag);
  if (!s.vs || !s.fs) return msg("shader module failed"), false;
  s.span_stride = strips ? sizeof(tav_vk::VkSpan) : tav_vk::kSpanRecord1x;
  for (int i = 0; i < 2; ++i)
    if (!(s.pipe[i] = make_pipeline(i == 1))) return msg("graphics pipeline create failed"), false;
  if (!create_host_buffer(VkDeviceSize{s.span_stride} * kArenaSpans, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &s.arena))
    return msg("vertex buffer failed"), false;
  s.arena_map = static_cast<uint8_t*>(s.arena.map);
  s_abase = s_acount = 0;
  s_bmode = -1;
  s_btex = 0;
  s_runs.clear();
  s_rawdirty = tav_vk::SpanBox{};
  return true;
}

void destroy_draw_resources() {
  for (VkPipeline& p : s.pipe)
    if (p) p_vkDestroyPipeline(s.dev, p, nullptr), p = VK_NULL_HANDLE;
  for (auto& pair : s.variant)
    for (VkPipeline& p : pair)
      if (p) p_vkDestroyPipeline(s.dev, p, nullptr), p = VK_NULL_HANDLE;
  s.variant_failed = 0;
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
  s_runs.clear();
}

// Records the open batch.
static void flush_batch() {
  if (!s_acount) return;
  const uint32_t first = s_abase, n = s_acount;
  const int mode = s_bmode;
  const int textured = s_btex;
  s_abase += n;
  s_acount = 0;
  s_bmode = -1;
  s_btex = 0;
  struct ClearRuns {
    ~ClearRuns() { s_runs.clear(); }
  } clear_runs;
  const std::vector<VariantRun>& runs = s_runs;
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
  Push push{0, 0, sw_filter_sample_offset(s_scale), 0};
  // Each run by its own pipeline, in order.
  auto draw = [&](int pipe, int pass) {
    push.pass = pass;
    p_vkCmdPushConstants(cmd, s.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    VkPipeline bound = VK_NULL_HANDLE;
    for (const VariantRun& r : runs) {
      const VkPipeline p = variant_pipeline(r.variant, pipe);
      if (p != bound) p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bound = p);
      p_vkCmdDraw(cmd, 4, r.count, 0, first + r.first);
    }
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
static void refresh_raw() {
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

static bool meets(const tav_vk::SpanBox& b, int x0, int y0, int x1, int y1) {
  return b.valid && b.x0 <= x1 && x0 <= b.x1 && b.y0 <= y1 && y0 <= b.y1;
}

// Whether a textured primitive reads the drawn area: its page (both ways
// round the VRAM edges) or its CLUT row.
static bool reads_area(const tav_vk::SpanBox& b, int texpage, int clut_x, int clut_y) {
  if (!b.valid) return false;
  const int px = (texpage & 15) * 64, py = (texpage & 16) ? 256 : 0;
  const int depth = (texpage >> 7) & 3;
  const int cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
  if (meets(b, px, py, px + cols - 1, py + 255) || meets(b, px - 1024, py, px + cols - 1025, py + 255)) return true;
  if (depth >= 2) return false;
  const int cx = clut_x & 1023, cy = clut_y & 511, n = depth == 0 ? 16 : 256;
  return meets(b, cx, cy, cx + n - 1, cy) || meets(b, cx - 1024, cy, cx + n - 1025, cy);
}

static tav_vk::SpanState s_st;  // the drawing state of the next primitive

// After the device drained the queue the drawn spans are free: the open
// ones move to the start of the arena.
void arena_compact() {
  if (!s_abase) return;
  const size_t k = s.span_stride;
  if (s_acount) std::memmove(s.arena_map, s.arena_map + s_abase * k, s_acount * k);
  s_abase = 0;
}

// Before a primitive or a CPU write is made on the CPU copy: earlier CPU
// writes reach the device first (after the batch that came before them).
static void before_primitive() {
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
static tav_vk::SpanBox s_feed;

// Adds the spans in s_prim as one primitive, before the CPU copy draws it
// (so that a raw mirror refresh takes what lay there before). A textured
// primitive in B - F mode is a batch alone (its two draws), as is one that
// keeps masked pixels.
static void add_primitive(const tav_vk::SpanBox& box, bool textured, int texpage, int clut_x, int clut_y) {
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
  const size_t k = s.span_stride;
  uint8_t* dst = s.arena_map + (s_abase + s_acount) * k;
  if (k == sizeof(tav_vk::VkSpan)) {
    std::memcpy(dst, s_prim.data(), n * k);
  } else {
    for (uint32_t i = 0; i < n; ++i) std::memcpy(dst + i * k, &s_prim[i], k);  // the 1x record
  }
  // Every span of a primitive has its flags.
  const int variant = tav_vk::span_variant(s_prim[0].info[0]);
  if (!s_runs.empty() && s_runs.back().variant == variant) s_runs.back().count += n;
  else s_runs.push_back({s_acount, n, variant});
  s_acount += n;
  s_bmode = mode;
  s_btex |= textured;
  if (check) flush_batch();
  s_rawdirty.add(box.x0, box.y0, box.x1, box.y1);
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

static void vkb_wide_configure(int width, int offset) {
  if (!wide_ready()) return;
  if (width == s_wide_w && offset == s_wide_offset) return;
  if (width <= 0) width = offset = 0;
  if (width != s_wide_w) s_wide_target = 0;  // every surface goes
  sw_wide_configure(width, offset);
  s_wide_w = width;
  s_wide_offset = offset;
}
static int vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  return sw_wide_set_view(enabled, shift, pad_left, pad_right);
}
static void* vkb_wide_set_target(int base) {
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
static void vkb_wide_disable_target(void) {
  sw_wide_disable_target();
  s_wide_target = 0;
}
static void vkb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!wide_ready() || s_wide_w <= 0) return;
  s_cur.wclr++;
  sw_wide_clear(base, y, h, colour);
}
static void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
  if (!wide_ready() || s_wide_w <= 0 || s_wide_offset <= 0 || 2 * s_wide_offset >= s_wide_w || !(flags & 3)) return;
  s_cur.wclr++;
  sw_wide_clear_margins(base, y, h, colour, flags);
}
// Rows y .. y + h of the surface for base at the output scale, 0xFFRRGGBB,
// rows pitch bytes apart: the pixels written, 0 when no surface has base.
static int vkb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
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

static void vkb_init(uint16_t* vram) {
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
static int vkb_set_scale(int n) {
  // Every scaled resource is sized at start-up: the scale is settled then.
  if (n >= 1 && n <= 4 && !s.ctx_ok) s_scale = n;
  return s_scale;
}
static int vkb_scale(void) { return s_scale; }
static int vkb_set_texture_filter(int on) {
  const int f = sw_set_texture_filter(on);
  s_st.filter = sw_texture_filter();
  return f;
}
static int vkb_texture_filter(void) { return sw_texture_filter(); }
static void vkb_set_semi_transparency(int en, int mode) {
  sw_set_semi_transparency(en, mode);
  s_st.semi_en = en != 0;
  s_st.semi_mode = mode & 3;
}
static void vkb_set_mask_bits(int set, int check) {
  sw_set_mask_bits(set, check);
  s_st.mask_set = set != 0;
  s_st.mask_check = check != 0;
}
static void vkb_set_texture_window(uint32_t w) {
  sw_set_texture_window(w);
  s_st.tex_window = w & 0xFFFFF;
}
static void vkb_set_color_modulation(int r, int g, int b, int raw) {
  sw_set_color_modulation(r, g, b, raw);
  s_st.mod_r = (r >> 3) & 31, s_st.mod_g = (g >> 3) & 31, s_st.mod_b = (b >> 3) & 31;
  s_st.raw = raw != 0;
}
static void vkb_set_precise_triangle(int v, int x0, int y0, int x1, int y1, int x2, int y2) {
  // At 1x the rasterisers draw from the whole-pixel positions; above 1x the
  // next triangle is walked from its sub-pixel ones, as the software
  // rasteriser's scaled copy walks it.
  sw_set_precise_triangle(v, x0, y0, x1, y1, x2, y2);
  s_st.precise = v && !sw_faithful_authority();
  s_st.px16[0] = x0, s_st.px16[1] = x1, s_st.px16[2] = x2;
  s_st.py16[0] = y0, s_st.py16[1] = y1, s_st.py16[2] = y2;
}
static void vkb_set_perspective_triangle(int v, float q0, float q1, float q2) {
  sw_set_perspective_triangle(v, q0, q1, q2);
  s_st.persp = v && q0 > 0 && q1 > 0 && q2 > 0 && !sw_faithful_authority();
  s_st.q[0] = q0, s_st.q[1] = q1, s_st.q[2] = q2;
}
static void vkb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  before_primitive();
  sw_fill_rect(x, y, w, h, c);
  if (!s.ctx_ok) return;
  vkb_upq_split_transfer(x, y, w, h, upq_add_cb, nullptr);
}
static void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  before_primitive();
  sw_copy_rect(sx, sy, dx, dy, w, h);
  if (!s.ctx_ok) return;
  s_cur.copy++;
  vkb_upq_split_transfer(dx, dy, w, h, upq_add_cb, nullptr);
}

// The rectangle of a primitive that fed itself, as the CPU drew it.
static void upload_feed() {
  if (!s_feed.valid) return;
  const tav_vk::SpanBox b = s_feed;
  s_feed = tav_vk::SpanBox{};
  upq_add(b.x0, b.y0, b.x1, b.y1);
}

// A triangle's perspective values and sub-pixel positions apply to it
// alone.
static void triangle_done() { s_st.persp = 0, s_st.precise = 0; }

static void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  before_primitive();
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_flat_triangle(s_st, x, y, c, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  triangle_done();
}
static void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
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
static void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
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
static void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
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
static void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_flat_rect(s_st, x, y, w, h, c, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_flat_rect(x, y, w, h, c);
}
static void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_textured_rect(s_st, x, y, w, h, u, v, u + w, v + h, cx, cy, tp, true, s_prim, box);
  add_primitive(box, true, tp, cx, cy);
  sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
  upload_feed();
}
static void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tp) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_textured_rect(s_st, x, y, w, h, u0, v0, u1, v1, cx, cy, tp, false, s_prim, box);
  add_primitive(box, true, tp, cx, cy);
  sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
  upload_feed();
}
static void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_line(s_st, x0, y0, c, x1, y1, c, false, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_line(x0, y0, x1, y1, c);
}
static void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  before_primitive();
  s_prim.clear();
  tav_vk::SpanBox box;
  if (s.ctx_ok) tav_vk::spans_line(s_st, x0, y0, c0, x1, y1, c1, true, s_prim, box);
  add_primitive(box, false, 0, 0, 0);
  sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
static int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return sw_render_display(out, pitch, x, y, w, h);
}
static int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return sw_render_display_hires(out, pitch, x, y, w, h);
}
static void vkb_vram_write(int x, int y, uint16_t v) {
  sw_vram_write(x, y, v);
  if (!s.ctx_ok) return;
  depth24_transition();
  upq_add(x & 1023, y & 511, x & 1023, y & 511);
}
static uint16_t vkb_vram_read(int x, int y) { return s_vram ? s_vram[(static_cast<unsigned>(y) & 511u) * 1024u + (static_cast<unsigned>(x) & 1023u)] : 0; }
static void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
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
static void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  if (!out || w <= 0 || h <= 0) return;
  // Clipped to the VRAM: a caller's rectangle never reads past it.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      out[static_cast<size_t>(r) * w + c] =
          s_vram && x + c >= 0 && x + c < 1024 && y + r >= 0 && y + r < 512 ? s_vram[(y + r) * 1024 + x + c] : 0;
}
static void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  sw_set_draw_area(x1, y1, x2, y2);
  sw_get_draw_area(&s_st.clip_x1, &s_st.clip_y1, &s_st.clip_x2, &s_st.clip_y2);
}
static void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }
static void vkb_set_draw_offset(int x, int y) { sw_set_draw_offset(x, y); }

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

}  // namespace vk_renderer_internal

using namespace vk_renderer_internal;

extern "C" {

const GpuBackendOps* vk_backend_get(void) { return &kVkBackend; }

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
// Copies the area (x, y, w, h) of an image (its whole area from 0, 0 by
// default) into a staging buffer, tightly packed, and waits for it.
bool read_image(Image* img, uint32_t w, uint32_t h, uint32_t bytes_per_px, Staging* out, int32_t x = 0,
                int32_t y = 0) {
  if (!s.ctx_ok || s.lost) return false;
  flush_cpu_upload();
  if (!make_staging(static_cast<VkDeviceSize>(w) * h * bytes_per_px, out)) return false;
  VkCommandBuffer cmd = work();
  if (!cmd) return staging_release(*out), false;
  barrier(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x, y, 0};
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

int vk_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h) {
  if (!out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  const int k = s_scale, W = w * k, H = h * k;
  if (static_cast<int64_t>(capacity) < static_cast<int64_t>(W) * H) return 0;
  Staging b;
  if (!read_image(&s.vram, static_cast<uint32_t>(W), static_cast<uint32_t>(H), 4, &b, x * k, y * k))
    return read_failed(), 0;
  // Each channel c x 8 back to c, then widened as every picture is.
  const uint8_t* px = static_cast<const uint8_t*>(b.map);
  for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
    uint32_t c[3];
    for (int j = 0; j < 3; ++j) {
      const uint32_t v = px[i * 4 + j] >> 3;
      c[j] = v << 3 | v >> 2;
    }
    out[i] = 0xFF000000u | c[0] << 16 | c[1] << 8 | c[2];
  }
  staging_release(b);
  if (out_w) *out_w = W;
  if (out_h) *out_h = H;
  return W * H;
}
int vk_renderer_read_scaled_vram(uint16_t* out) { return read_colour_words(out, true); }

int vk_renderer_read_raw_mirror(uint16_t* out) {
  if (!out) return 0;
  Staging b;
  if (!read_image(&s.raw, 1024, 512, 2, &b)) return read_failed(), 0;
  std::memcpy(out, b.map, 1024 * 512 * 2);
  staging_release(b);
  return 1;
}

}  // extern "C"
