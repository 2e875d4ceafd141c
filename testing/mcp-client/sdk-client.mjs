// Drives vesk-mcp as an agent would, through the official MCP SDK client with strict
// capabilities. Usage: node sdk-client.mjs <vesk-mcp> <library id of an item with a transcript>
// The environment (XDG_DATA_HOME) points the server at a test library.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, itemId] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: server, args: [], env: { ...process.env }, stderr: "pipe" });
let serverErrors = "";
transport.stderr.on("data", (chunk) => { serverErrors += chunk; });

const client = new Client({ name: "acceptance", version: "0.0.1" }, { enforceStrictCapabilities: true });
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: "vesk", version: "0.1.0" });
assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
await client.ping();

const { tools } = await client.listTools();
assert.deepEqual(tools.map((tool) => tool.name), ["list_recordings", "search", "get_transcript"]);

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
};

const listed = await client.callTool({ name: "list_recordings", arguments: { limit: 5 } });
assert.equal(listed.isError, false);
const items = JSON.parse(text(listed)).items;
assert.ok(items.length >= 1 && items.length <= 5, `listed ${items.length} items`);

const found = await client.callTool({ name: "search", arguments: { query: "budget" } });
assert.equal(found.isError, false);
assert.ok(JSON.parse(text(found)).hits.length >= 1);

const transcript = await client.callTool({ name: "get_transcript", arguments: { id: itemId.slice(0, 8) } });
assert.equal(transcript.isError, false);
assert.ok(text(transcript).startsWith("---\n"));

const errors = [
  [{ name: "list_recordings", arguments: { kind: "meeting" } }, "Invalid 'kind' value 'meeting'"],
  [{ name: "search", arguments: {} }, "Missing required argument: 'query'."],
  [{ name: "search", arguments: { query: "\"unclosed" } }, "Invalid FTS query: "],
  [{ name: "get_transcript", arguments: { id: "abc" } }, "No media item found for id 'abc"],
  [{ name: "delete", arguments: {} }, "Unknown tool: delete"],
];
for (const [request, expected] of errors) {
  const result = await client.callTool(request);
  assert.equal(result.isError, true, request.name);
  assert.ok(text(result).startsWith(expected), `${request.name}: ${text(result)}`);
}

await client.close();
assert.equal(serverErrors, "", "the server wrote to standard error");
console.log("MCP SDK client: all checks passed");
