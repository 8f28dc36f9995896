// Merging fields into existing XMP packet text: every field replaces its
// property in each description that declares its namespace; bytes outside the
// edited descriptions are kept as they were.
#include <algorithm>

#include "text.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Characters that may follow a complete name in a tag. Testing for them keeps a search for
// "<dc:title" from matching "<dc:titles".
bool is_delim(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '=' || c == '>'; }

// Points into the caller's fields, which therefore have to outlive it.
struct Mapped {
  const WriteField* field;
  stamp::TagSpec desc;
};

// Like Mapped, but for a tag that is one member of the creator contact structure; sub_field is the
// name of that member.
struct Contact {
  const WriteField* field;
  std::string_view sub_field;
};

std::string qualified(std::string_view prefix, std::string_view property) {
  std::string q(prefix);
  q += ':';
  q += property;
  return q;
}

// New properties go first in the description, each on its own line.
void insert_first(DescriptionBlock& d, std::string_view text) {
  // A self-closing description has no content to insert into, so it is opened first, with a line
  // break as its start.
  if (d.self_closing) {
    d.self_closing = false;
    d.inner = "\n";
  }
  if (!d.inner.empty() && d.inner[0] == '\n') {
    // Goes behind the first line break: "\n  <a/>" with "  <b/>\n" becomes "\n  <b/>\n  <a/>".
    // Later insertions therefore stand above earlier ones.
    d.inner.insert(1, text);
  } else {
    d.inner.insert(0, "\n" + std::string(text));
  }
}

// Whether prefix is bound to a namespace other than uri anywhere a new block
// would collide with it.
bool prefix_taken(const PacketFrame& frame, std::string_view prefix, std::string_view uri) {
  // Checks the outer declarations and those of every description, whichever of them the new block
  // would follow.
  for (const NamespaceDecl& d : frame.outer)
    if (d.prefix == prefix && d.name != uri) return true;
  std::string attr = "xmlns:" + std::string(prefix);
  for (const DescriptionBlock& b : frame.descriptions)
    for (const XmlAttribute& a : b.attributes)
      if (a.name == attr && a.value != uri) return true;
  return false;
}

// Gathers all properties of one namespace in one block. The reference holds only until the next
// block is added, so callers append to it at once.
NewBlock& new_block_for(std::vector<NewBlock>& blocks, std::string_view prefix, std::string_view uri) {
  if (NewBlock* b = find_new_block(blocks, uri)) return *b;
  blocks.push_back({std::string(prefix), std::string(uri), {}});
  return blocks.back();
}

// A list field gives one item for each piece that split_list returns; any other field gives a
// single item with the whole value.
void append_items(std::string& out, const WriteField& f) {
  auto item = [&](std::string_view v) {
    out += "    <rdf:li>";
    out += stamp::escape_xml(v);
    out += "</rdf:li>\n";
  };
  if (f.list) {
    for (std::string_view piece : text::split_list(f.value)) item(piece);
  } else {
    item(f.value);
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Markup compared without the white space that only separates tags and with
// one kind of quote inside tags, so that two layouts of a property compare
// equal while their text content still has to match byte for byte.
std::string squeeze(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_tag = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (in_tag) {
      // Both kinds of quote become '"' inside a tag, so xml:lang='x' and xml:lang="x" compare
      // equal.
      out += c == '\'' ? '"' : c;
      in_tag = c != '>';
      ++i;
      continue;
    }
    if (c == '<') {
      in_tag = true;
      out += c;
      ++i;
      continue;
    }
    // Only white space at the start or right after a tag can be a separator. It is dropped if a
    // tag or the end follows: "<a> <b>" becomes "<a><b>", while "<a> x" keeps its space because
    // text follows.
    if (is_space(c) && (out.empty() || out.back() == '>')) {
      std::size_t j = i;
      while (j < s.size() && is_space(s[j])) ++j;
      if (j == s.size() || s[j] == '<') {
        i = j;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// The element named q in inner, from its '<' to the end of its close tag (or
// of a self-closing start tag); none when absent.
std::optional<std::string_view> element_of(std::string_view inner, std::string_view q, std::size_t& count) {
  // Works together with count: zero means that the name is absent, while a positive count without
  // a result means that no close tag was found. With several matches the last one is returned, and
  // holds_already rejects that case by the count.
  std::optional<std::string_view> found;
  for (std::size_t at = inner.find("<" + std::string(q)); at != std::string_view::npos;
       at = inner.find("<" + std::string(q), at + 1)) {
    const std::size_t after = at + 1 + q.size();
    // A longer name that merely begins with q is not counted.
    if (after < inner.size() && !is_delim(inner[after])) continue;
    ++count;
    const std::string close = "</" + std::string(q) + ">";
    const std::size_t end = inner.find(close, after);
    if (end == std::string_view::npos) return std::nullopt;
    found = inner.substr(at, end + close.size() - at);
  }
  return found;
}

}  // namespace

// Gives the property as indented markup that ends with a line break. insert_first, the new blocks
// and holds_already all build on this one form, so a change of layout here affects both what is
// written and what counts as already present.
std::string property_text(const WriteField& field, const stamp::TagSpec& desc, std::string_view prefix) {
  std::string name = qualified(prefix, desc.property);
  std::string out = "  <" + name + ">";
  auto close = [&] { out += "</" + name + ">\n"; };
  switch (desc.kind) {
    case stamp::ValueKind::Text:
      out += stamp::escape_xml(field.value);
      close();
      break;
    case stamp::ValueKind::Bool:
      out += stamp::xmp_bool(field.value);
      close();
      break;
    case stamp::ValueKind::Date:
      out += stamp::escape_xml(stamp::xmp_date(field.value));
      close();
      break;
    // Writes a single x-default item. Since the merge removes the old element as a whole, items in
    // other languages go with it.
    case stamp::ValueKind::LangAlt:
      out += "\n   <rdf:Alt>\n    <rdf:li xml:lang='x-default'>";
      out += stamp::escape_xml(field.value);
      out += "</rdf:li>\n   </rdf:Alt>\n  ";
      close();
      break;
    case stamp::ValueKind::Bag:
    case stamp::ValueKind::Seq: {
      std::string_view c = desc.kind == stamp::ValueKind::Bag ? "Bag" : "Seq";
      out += "\n   <rdf:" + std::string(c) + ">\n";
      append_items(out, field);
      out += "   </rdf:" + std::string(c) + ">\n  ";
      close();
      break;
    }
  }
  return out;
}

namespace {

// Whether the packet already holds every mapped field exactly as the merge
// would write it (blank fields: the property is absent), so that writing them
// again is no change.
bool holds_already(const PacketFrame& frame, const std::vector<Mapped>& mapped) {
  // Each field has to pass on its own; the first that fails ends the check and lets the merge go
  // ahead.
  for (const Mapped& m : mapped) {
    const bool blank = text::is_blank(m.field->value);
    std::size_t seen = 0;
    bool same = false;
    for (const DescriptionBlock& d : frame.descriptions) {
      auto prefix = prefix_for_namespace(frame.outer, d.attributes, m.desc.namespace_uri);
      // A conflict of prefixes is only skipped here; the removal loop of merge_into_packet repeats
      // the lookup and returns the refusal.
      if (!prefix || !*prefix) continue;
      const std::string q = qualified(**prefix, m.desc.property);
      for (const XmlAttribute& a : d.attributes) {
        if (a.name != q) continue;
        ++seen;
        // An attribute can match only for plain text. For the other kinds it counts as a
        // difference, so the merge turns it into an element.
        const bool simple = m.desc.kind == stamp::ValueKind::Text;
        same = simple && a.value == stamp::escape_xml(m.field->value);
      }
      if (d.self_closing) continue;
      std::size_t count = 0;
      auto element = element_of(d.inner, q, count);
      if (count == 0) continue;
      seen += count;
      same = element && squeeze(*element) == squeeze(property_text(*m.field, m.desc, **prefix));
    }
    // A blank field wants no occurrence at all. Any other wants exactly one, so a property held
    // twice is rewritten even if both copies have the right value.
    if (blank ? seen != 0 : (seen != 1 || !same)) return false;
  }
  return true;
}

}  // namespace

// Removes every occurrence of the element and tells whether there was one. On a refusal inner may
// already have lost some of them, so the caller must discard it.
Refusable<bool> remove_property(std::string& inner, std::string_view qname) {
  std::string open = "<" + std::string(qname);
  std::string close = "</" + std::string(qname) + ">";
  bool removed = false;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = inner.find(open, pos);
    if (at == std::string::npos) return removed;
    std::size_t after = at + open.size();
    if (after != inner.size() && !is_delim(inner[after])) {
      pos = at + 1;
      continue;
    }
    auto gt = tag_end(inner, at);
    if (!gt) return RefusalCode::XmpStructure;
    std::size_t end;
    // A '/' right before the '>' marks a self-closing element, which ends with its own tag.
    if (inner[*gt - 1] == '/') {
      end = *gt + 1;
    } else {
      std::size_t c = inner.find(close, *gt + 1);
      if (c == std::string::npos) return RefusalCode::XmpStructure;
      end = c + close.size();
    }
    std::size_t start = at;
    // Takes the indentation along only if the element starts its line, and then one line break
    // behind it. "\n  <p>v</p>\n  <q/>" thus becomes "\n  <q/>" without an empty line.
    std::size_t k = at;
    while (k > 0 && (inner[k - 1] == ' ' || inner[k - 1] == '\t')) --k;
    if (k == 0 || inner[k - 1] == '\n') start = k;
    if (end < inner.size() && inner[end] == '\r') ++end;
    if (end < inner.size() && inner[end] == '\n') ++end;
    inner.erase(start, end - start);
    removed = true;
    // The text behind the element has moved up to start, so the search goes on from there and not
    // from the old end.
    pos = start;
  }
}

NewBlock* find_new_block(std::vector<NewBlock>& blocks, std::string_view namespace_uri) {
  for (NewBlock& b : blocks)
    if (b.namespace_uri == namespace_uri) return &b;
  return nullptr;
}

// An empty answer means no change; otherwise it holds the complete new packet without its padding.
// Everything is edited in the parsed frame, and the text is put together only at the end, so a
// refusal halfway yields no partial packet.
Refusable<std::optional<std::string>> merge_into_packet(std::string_view packet, Fields fields) {
  using Answer = std::optional<std::string>;
  if (auto bad = check_fields(fields)) return *bad;
  if (!text::valid_utf8(packet)) return RefusalCode::XmpNotUtf8;
  if (text::contains(packet, "HasExtendedXMP")) return RefusalCode::ExtendedXmp;
  // The offsets in the frame refer to this string, so it must stay unmodified until the output is
  // built.
  std::string stripped = strip_padding(packet);
  auto frame_r = read_frame(stripped);
  if (!frame_r) return frame_r.refusal();
  PacketFrame& frame = *frame_r;
  // Comes after reading the frame, so a packet with an unaccepted structure is refused even
  // without fields.
  if (fields.empty()) return Answer();

  std::vector<Mapped> mapped;
  std::vector<Contact> contacts;
  for (const WriteField& f : fields) {
    if (auto sub = contact_field_for_tag(f.tag)) {
      contacts.push_back({&f, *sub});
    } else if (auto desc = stamp::tag_spec(f.tag)) {
      mapped.push_back({&f, *desc});
    } else {
      // A tag that is not mapped passes only if it is blank and its property does not occur in the
      // packet. For a tag ending in ":Foo" the text is searched for ":Foo" followed by '>', a
      // space, '=' or '/'.
      std::size_t colon = f.tag.rfind(':');
      std::string local = colon == std::string::npos ? f.tag : f.tag.substr(colon + 1);
      bool mentioned = false;
      for (char after : {'>', ' ', '=', '/'}) mentioned = mentioned || text::contains(stripped, ":" + local + after);
      if (mentioned || !text::is_blank(f.value)) return RefusalCode::UnmappedTag;
    }
  }
  if (mapped.empty() && contacts.empty()) return Answer();
  // Contact fields are left out of this shortcut, as they are compared as a whole structure
  // further down.
  if (contacts.empty() && holds_already(frame, mapped)) return Answer();

  std::vector<DescriptionBlock>& descs = frame.descriptions;
  bool changed = false;
  // Removal covers all descriptions and ends before the first insertion. A property spread over
  // several descriptions thus ends up in one place, and new text is not removed again.
  for (const Mapped& m : mapped) {
    for (DescriptionBlock& d : descs) {
      auto prefix = prefix_for_namespace(frame.outer, d.attributes, m.desc.namespace_uri);
      if (!prefix) return prefix.refusal();
      if (!*prefix) continue;
      std::string q = qualified(**prefix, m.desc.property);
      std::size_t before = d.attributes.size();
      // A property may also stand as an attribute of the description; that form is dropped here
      // and comes back as an element.
      std::erase_if(d.attributes, [&](const XmlAttribute& a) { return a.name == q; });
      if (d.attributes.size() != before) changed = true;
      if (!d.self_closing) {
        auto removed = remove_property(d.inner, q);
        if (!removed) return removed.refusal();
        if (*removed) changed = true;
      }
    }
  }

  std::vector<NewBlock> blocks;
  for (const Mapped& m : mapped) {
    // A blank value means removal, which the loop above has already done.
    if (text::is_blank(m.field->value)) continue;
    bool placed = false;
    for (DescriptionBlock& d : descs) {
      auto prefix = prefix_for_namespace(frame.outer, d.attributes, m.desc.namespace_uri);
      if (!prefix) return prefix.refusal();
      if (!*prefix) continue;
      insert_first(d, property_text(*m.field, m.desc, **prefix));
      placed = true;
      break;
    }
    if (!placed) {
      // The new block would declare the usual prefix, so it is refused if the packet uses that
      // prefix for another namespace.
      if (prefix_taken(frame, m.desc.prefix, m.desc.namespace_uri)) return RefusalCode::XmpNsMismatch;
      new_block_for(blocks, m.desc.prefix, m.desc.namespace_uri).properties +=
          property_text(*m.field, m.desc, m.desc.prefix);
    }
    changed = true;
  }

  // The contact fields share one element, so the structure is read into a map, changed there and
  // written back whole. Members that no field mentions keep their values.
  if (!contacts.empty()) {
    DescriptionBlock* holder = nullptr;
    std::string holder_prefix;
    ContactInfo old_map;
    for (DescriptionBlock& d : descs) {
      if (d.self_closing) continue;
      auto prefix = prefix_for_namespace(frame.outer, d.attributes, kIptcCoreNamespace);
      if (!prefix) return prefix.refusal();
      if (!*prefix) continue;
      auto info = read_contact_info(d.inner, **prefix);
      if (!info) return info.refusal();
      if (!*info) continue;
      // With two structures there is no telling which one to update.
      if (holder) return RefusalCode::XmpStruct;
      // The pointer stays valid because descs is not resized after this.
      holder = &d;
      holder_prefix = **prefix;
      old_map = std::move(**info);
    }
    ContactInfo new_map = old_map;
    for (const Contact& c : contacts) {
      if (text::is_blank(c.field->value)) {
        new_map.erase(std::string(c.sub_field));
      } else {
        // The map read from the packet holds raw, still escaped text, so new values are escaped
        // before they are stored and compared.
        new_map[std::string(c.sub_field)] = stamp::escape_xml(c.field->value);
      }
    }
    if (new_map != old_map) {
      changed = true;
      if (holder) {
        auto removed = remove_property(holder->inner, holder_prefix + ":CreatorContactInfo");
        if (!removed) return removed.refusal();
      }
      // If the last member has been removed, the structure is not written again.
      if (!new_map.empty()) {
        bool placed = false;
        for (DescriptionBlock& d : descs) {
          auto prefix = prefix_for_namespace(frame.outer, d.attributes, kIptcCoreNamespace);
          if (!prefix) return prefix.refusal();
          if (!*prefix) continue;
          insert_first(d, write_contact_info(**prefix, new_map));
          placed = true;
          break;
        }
        if (!placed) {
          if (prefix_taken(frame, "Iptc4xmpCore", kIptcCoreNamespace)) return RefusalCode::XmpNsMismatch;
          new_block_for(blocks, "Iptc4xmpCore", kIptcCoreNamespace).properties +=
              write_contact_info("Iptc4xmpCore", new_map);
        }
      }
    }
  }
  if (!changed) return Answer();

  // Copies the text between the descriptions from the old packet and puts the edited descriptions
  // in between; last marks how far the old text has been used.
  std::string out;
  out.reserve(stripped.size() + 1024);
  std::string_view text = stripped;
  out += text.substr(0, frame.body_start);
  std::size_t last = frame.body_start;
  for (const DescriptionBlock& d : descs) {
    out += text.substr(last, d.start - last);
    emit_description(out, text, d);
    last = d.end;
  }
  out += text.substr(last, frame.body_end - last);
  // New descriptions name the resource the packet already describes: readers
  // refuse a packet whose descriptions disagree on rdf:about.
  std::string about = "''";
  for (const DescriptionBlock& d : descs) {
    auto it = std::find_if(d.attributes.begin(), d.attributes.end(),
                           [](const XmlAttribute& a) { return a.name == "rdf:about"; });
    if (it == d.attributes.end()) continue;
    // A value that contains a single quote must have been enclosed in double quotes, so it cannot
    // contain one of those. One of the two kinds therefore always fits.
    const char quote = it->value.find('\'') == std::string::npos ? '\'' : '"';
    about = quote + it->value + quote;
    break;
  }
  for (const NewBlock& b : blocks) {
    if (out.empty() || out.back() != '\n') out += '\n';
    out += "\n <rdf:Description rdf:about=";
    out += about;
    out += "\n  xmlns:";
    out += b.prefix;
    out += "='";
    out += b.namespace_uri;
    out += "'>\n";
    out += b.properties;
    out += " </rdf:Description>\n";
  }
  out += text.substr(frame.body_end);
  // Writing the values the packet already holds, where they already stand,
  // is no change.
  if (out == stripped) return Answer();
  return Answer(std::move(out));
}

}  // namespace tvl_core::merge
