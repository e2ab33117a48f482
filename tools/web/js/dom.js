// Small helpers the panels share for building their elements and texts.
"use strict";
(function (orlix) {
  // element("td", {className: "x"}, "text", child, ...)
  function element(tag, properties = {}, ...children) {
    const node = Object.assign(document.createElement(tag), properties);
    node.append(...children);
    return node;
  }

  function formatAge(ms) {
    if (ms < 1000) return `${Math.round(ms)} ms`;
    if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`;
    return `${Math.floor(ms / 60000)} min`;
  }

  function formatBytes(count) {
    if (count < 1024) return `${count} B`;
    if (count < 1048576) return `${(count / 1024).toFixed(1)} KiB`;
    return `${(count / 1048576).toFixed(2)} MiB`;
  }

  // The library's timestamp (ms) as seconds with three decimals.
  function formatTimestamp(ms) {
    return (ms / 1000).toFixed(3);
  }

  // Offers text as a file to save.
  function download(name, text) {
    const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
    const link = element("a", { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // Marks an input whose text does not parse, with the reason as its tooltip.
  function markInvalid(input, reason) {
    input.classList.toggle("invalid", Boolean(reason));
    input.title = reason || "";
  }

  orlix.dom = { element, formatAge, formatBytes, formatTimestamp, download, markInvalid };
})((globalThis.orlix ??= {}));
