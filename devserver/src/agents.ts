// Simulated agents: an agent is a workspace member; a human's message that mentions it, or a
// direct message to it, starts a run that answers after a short delay (or fails on demand).
import type { FastifyInstance } from 'fastify';
import type { Agent, AgentRun, Message } from './contract.ts';
import type { Ctx, MemberRow } from './context.ts';
import { requireMember, requireNotGuest } from './context.ts';
import { createMessage, type ConversationRow } from './chat.ts';
import {
  avatarColor,
  fail,
  invalid,
  iso,
  isoOrNow,
  newId,
  notFound,
  optStr,
  requiredBody,
  str,
  stringList,
} from './http.ts';
import { joinConversation } from './routes/workspaces.ts';

const PROVIDERS = ['anthropic', 'openrouter', 'openai-codex', 'nous', 'custom:freeapi'];

interface AgentRow {
  id: string;
  workspace_id: string;
  member_id: string;
  status: string;
  kind: string;
  adapter: string;
  model: string;
  brief: string | null;
  heartbeat_interval_sec: number;
}

interface RunningRun {
  runId: string;
  agentId: string;
  agentName: string;
  agentHandle: string;
  trigger: string;
  startedAt: string;
  workspaceId: string;
}

export class AgentSimulator {
  private ctx!: Ctx;
  private readonly timers = new Set<NodeJS.Timeout>();
  private readonly running = new Map<string, RunningRun>();

  attach(ctx: Ctx): void {
    this.ctx = ctx;
  }

  runningRuns(workspaceId: string): Omit<RunningRun, 'workspaceId'>[] {
    return [...this.running.values()]
      .filter((r) => r.workspaceId === workspaceId)
      .map(({ workspaceId: _w, ...r }) => r);
  }

  onMessage(workspaceId: string, conv: ConversationRow, author: MemberRow, message: Message): void {
    if (author.kind !== 'user') return; // agents never trigger each other here: no chains
    const agents = this.ctx.db
      .prepare(
        `SELECT a.*, m.name, m.handle FROM agents a
           JOIN members m ON m.id = a.member_id
           JOIN conversation_members cm ON cm.member_id = a.member_id AND cm.conversation_id = ?`,
      )
      .all(conv.id) as (AgentRow & { name: string; handle: string })[];
    for (const a of agents) {
      const mentioned = message.mentions.includes(a.member_id);
      const direct = conv.kind === 'dm' && !message.parentId;
      if (!mentioned && !direct) continue;
      this.startRun(workspaceId, conv, a, author, message, mentioned ? 'mention' : 'dm');
    }
  }

  private startRun(
    workspaceId: string,
    conv: ConversationRow,
    a: AgentRow & { name: string; handle: string },
    author: MemberRow,
    message: Message,
    trigger: string,
  ): void {
    const { ctx } = this;
    const runId = newId('run');
    const startedAt = Date.now();
    ctx.db
      .prepare(
        "INSERT INTO agent_runs (id, agent_id, conversation_id, trigger, status, started_at) VALUES (?, ?, ?, ?, 'running', ?)",
      )
      .run(runId, a.id, conv.id, trigger, startedAt);
    ctx.db.prepare("UPDATE agents SET status = 'working' WHERE id = ?").run(a.id);
    this.running.set(runId, {
      runId,
      agentId: a.id,
      agentName: a.name,
      agentHandle: a.handle,
      trigger,
      startedAt: isoOrNow(startedAt),
      workspaceId,
    });
    ctx.hub.publish(
      workspaceId,
      'agent.run.started',
      {
        conversationId: conv.id,
        agentId: a.id,
        agentName: a.name,
        agentHandle: a.handle,
        runId,
        trigger,
      },
      { kind: 'workspace' },
    );
    ctx.hub.ephemeral(
      workspaceId,
      'presence.update',
      { memberId: a.member_id, status: 'working' },
      { kind: 'workspace' },
    );

    const timer = setTimeout(() => {
      this.timers.delete(timer);
      this.finishRun(workspaceId, conv, a, author, message, runId);
    }, ctx.opts.agentDelayMs);
    this.timers.add(timer);
  }

  private finishRun(
    workspaceId: string,
    conv: ConversationRow,
    a: AgentRow & { name: string; handle: string },
    author: MemberRow,
    message: Message,
    runId: string,
  ): void {
    const { ctx } = this;
    this.running.delete(runId);
    const failure = ctx.opts.agentFail;
    let summary: string | null = null;
    if (!failure) {
      // Mentions are not repeated in the quote, so the answer notifies only the asker.
      const quoted = message.bodyMd.replace(/@/g, '').replace(/\s+/g, ' ').trim().slice(0, 120);
      try {
        const member = ctx.db
          .prepare('SELECT * FROM members WHERE id = ?')
          .get(a.member_id) as MemberRow;
        const live = ctx.db.prepare('SELECT * FROM conversations WHERE id = ?').get(conv.id) as
          ConversationRow | undefined;
        if (live) {
          createMessage(ctx, {
            workspaceId,
            conversation: live,
            author: member,
            bodyMd: `@${author.handle} On it. You wrote: “${quoted}”`,
            parentId: message.parentId,
            attachments: [],
          });
          summary = `Answered @${author.handle}`;
        }
      } catch {
        // The conversation was archived or deleted meanwhile: the run still ends.
      }
    }
    const status = failure ? 'failed' : 'ok';
    ctx.db
      .prepare(
        'UPDATE agent_runs SET status = ?, error_text = ?, summary = ?, finished_at = ? WHERE id = ?',
      )
      .run(status, failure, summary, Date.now(), runId);
    ctx.db.prepare("UPDATE agents SET status = 'idle' WHERE id = ?").run(a.id);
    ctx.hub.publish(
      workspaceId,
      'agent.run.finished',
      {
        conversationId: conv.id,
        agentId: a.id,
        runId,
        status,
        ...(failure ? { errors: [failure], agentName: a.name, agentHandle: a.handle } : {}),
      },
      { kind: 'workspace' },
    );
    ctx.hub.ephemeral(
      workspaceId,
      'presence.update',
      { memberId: a.member_id, status: 'idle' },
      { kind: 'workspace' },
    );
  }

  stop(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }
}

function agentJson(
  a: AgentRow & { name: string; handle: string; avatar_color: string; title: string | null },
): Agent {
  return {
    id: a.id,
    memberId: a.member_id,
    name: a.name,
    handle: a.handle,
    avatarColor: a.avatar_color,
    status: a.status,
    kind: a.kind,
    adapter: a.adapter,
    model: a.model,
    title: a.title,
    brief: a.brief,
    scopes: [],
    heartbeatIntervalSec: a.heartbeat_interval_sec,
    configJson: { dmPolicy: 'team', chainPauseAt: 100 },
    budgetUsdMonth: null,
  };
}

export function registerAgents(app: FastifyInstance, ctx: Ctx): void {
  // Installing an agent runtime is simulated: the agent becomes a member at once. The provider
  // key is checked for shape and then dropped, never stored.
  for (const runtime of ['hermes', 'openclaw'] as const) {
    app.post(`/api/agents/install-${runtime}`, async (req) => {
      const auth = requireMember(ctx, req);
      requireNotGuest(auth);
      const b = requiredBody(req.body);
      const name = str(b, 'name', { max: 100 });
      const rawHandle = str(b, 'handle', { max: 40 }).toLowerCase();
      if (!/^[a-z0-9._-]{2,40}$/.test(rawHandle)) return fail(400, 'invalid_handle');
      const title = optStr(b, 'title', { max: 200 }) ?? null;
      const brief = optStr(b, 'brief', { min: 0, max: 4000 }) ?? null;
      const provider = b.provider;
      if (typeof provider !== 'string' || !PROVIDERS.includes(provider)) return invalid();
      if (runtime === 'openclaw' && provider === 'nous')
        return fail(400, 'unsupported_openclaw_provider');
      str(b, 'apiKey', { min: 10, max: 4000 });
      if (
        provider === 'custom:freeapi' &&
        (optStr(b, 'apiBaseUrl', { min: 0, max: 2000 }) ?? '').length < 10
      ) {
        return fail(400, 'freeapi_base_url_required');
      }
      const model = optStr(b, 'model', { min: 0, max: 200 }) ?? '';
      const interval = b.heartbeatIntervalSec ?? 180;
      if (typeof interval !== 'number' || !Number.isInteger(interval) || interval < 0)
        return invalid();
      const channelIds =
        b.channelIds === undefined ? [] : stringList(b, 'channelIds', { max: 200 });
      const taken = ctx.db
        .prepare('SELECT 1 FROM members WHERE workspace_id = ? AND handle = ?')
        .get(auth.workspaceId, rawHandle);
      if (taken) return fail(409, `${runtime}_home_exists`);
      const now = Date.now();
      const memberId = newId('mb');
      const agentId = newId('ag');
      ctx.db.transaction(() => {
        ctx.db
          .prepare(
            "INSERT INTO members (id, workspace_id, kind, role, name, handle, avatar_color, title, created_at) VALUES (?, ?, 'agent', 'member', ?, ?, ?, ?, ?)",
          )
          .run(memberId, auth.workspaceId, name, rawHandle, avatarColor(rawHandle), title, now);
        ctx.db
          .prepare(
            'INSERT INTO agents (id, workspace_id, member_id, kind, adapter, model, brief, heartbeat_interval_sec, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
          )
          .run(agentId, auth.workspaceId, memberId, runtime, 'socket', model, brief, interval, now);
        for (const id of channelIds) {
          const c = ctx.db
            .prepare(
              "SELECT id FROM conversations WHERE id = ? AND workspace_id = ? AND kind = 'channel'",
            )
            .get(id, auth.workspaceId);
          if (c) joinConversation(ctx, id, memberId, now);
        }
      })();
      return { agentId, memberId };
    });
  }

  const select = `SELECT a.*, m.name, m.handle, m.avatar_color, m.title FROM agents a JOIN members m ON m.id = a.member_id`;
  app.get('/api/agents', async (req) => {
    const auth = requireMember(ctx, req);
    const rows = ctx.db
      .prepare(`${select} WHERE a.workspace_id = ? ORDER BY a.created_at`)
      .all(auth.workspaceId);
    return { agents: (rows as Parameters<typeof agentJson>[0][]).map(agentJson) };
  });
  app.get<{ Params: { id: string } }>('/api/agents/:id', async (req) => {
    const auth = requireMember(ctx, req);
    const row = ctx.db
      .prepare(`${select} WHERE a.id = ? AND a.workspace_id = ?`)
      .get(req.params.id, auth.workspaceId) as Parameters<typeof agentJson>[0] | undefined;
    if (!row) return notFound();
    const channels = ctx.db
      .prepare(
        `SELECT c.id, c.kind, c.name FROM conversations c JOIN conversation_members cm ON cm.conversation_id = c.id
          WHERE cm.member_id = ? AND c.kind = 'channel' ORDER BY c.name`,
      )
      .all(row.member_id);
    const runs = ctx.db
      .prepare('SELECT * FROM agent_runs WHERE agent_id = ? ORDER BY started_at DESC LIMIT 20')
      .all(row.id) as {
      id: string;
      status: string;
      trigger: string;
      error_text: string | null;
      summary: string | null;
      started_at: number;
      finished_at: number | null;
    }[];
    const recentRuns: AgentRun[] = runs.map((r) => ({
      id: r.id,
      status: r.status,
      trigger: r.trigger,
      errorText: r.error_text,
      traceJson: [],
      summary: r.summary,
      startedAt: iso(r.started_at)!,
      ...(r.finished_at ? { durationSec: (r.finished_at - r.started_at) / 1000 } : {}),
    }));
    return { agent: agentJson(row), channels, recentRuns };
  });
}
