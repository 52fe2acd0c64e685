import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { AppContext, type AppContextValue } from '../../src/context';
import { BundledSkillsDialog } from '../../src/skills/BundledSkillsDialog';
import type { MarketSkill } from '../../src/skills/market';
import type { InstalledSkill, LocalSkill } from '../../src/skills/skillsApi';
import { advance, flush, mockHost, renderMain } from '../support/host';
import { settle, setupMsw } from '../support/msw';

const BASE = 'http://127.0.0.1:9';
const ROUTE = `${BASE}/wp-json/qelm/v1/skills`;

const seen: URLSearchParams[] = [];
let market: { skills: MarketSkill[]; total: number } | 'fail' = { skills: [], total: 0 };

setupMsw(
  http.get(ROUTE, ({ request }) => {
    const q = new URL(request.url).searchParams;
    seen.push(q);
    if (market === 'fail') return new HttpResponse('boom', { status: 500 });
    if (q.get('all') === '1') {
      return HttpResponse.json({
        skills: [
          { slug: 'repo-only', name: 'Repo Only' },
          { slug: 'packaged', name: 'Packaged', npm_package: '@x/packaged' },
        ],
        total: 2,
      });
    }
    return HttpResponse.json(market);
  }),
);

afterEach(() => {
  seen.length = 0;
});

type Handler = (a: Record<string, unknown>) => unknown;

async function openSkills(
  opts: { installed?: InstalledSkill[]; readmes?: Record<string, string>; over?: Record<string, Handler> } = {},
) {
  let installed = opts.installed ?? [];
  const m = await renderMain(<App />, {
    get_setting: (a) => (a.key === 'web_base_url' ? `${BASE}/` : null),
    get_tool_skills: () => [],
    get_installed_skills: () => installed,
    get_skill_readme: (a) => {
      const r = opts.readmes?.[String(a.slug)];
      return r === undefined ? Promise.reject('未找到 SKILL.md') : r;
    },
    uninstall_skill: (a) => {
      installed = installed.filter((s) => s.slug !== a.slug);
      return `已卸载: ${a.slug}`;
    },
    install_skill_via_npm: (a) => {
      installed = [...installed, { slug: String(a.slug), savedOnly: false }];
      return `已安装: ${a.name} (via npm)`;
    },
    install_skill_from_market: (a) => {
      installed = [...installed, { slug: String(a.slug), savedOnly: false }];
      return `已安装: ${a.name}`;
    },
    log_skill_invoke: () => 1,
    ...opts.over,
  });
  fireEvent.click(screen.getByRole('navigation'));
  fireEvent.click(screen.getByText('技能市场'));
  await settle();
  return m;
}

const card = (slug: string) => document.querySelector(`.skills-grid [data-slug="${slug}"]`) as HTMLElement | null;
const row = (slug: string) => document.querySelector(`.skills-installed [data-slug="${slug}"]`) as HTMLElement;

describe('skills market', () => {
  it('loads the route without a category for "all", merges slugs and shows the total', async () => {
    market = {
      skills: [
        { slug: 'pdf', name: 'PDF (展示)' },
        { slug: 'pdf', name: 'PDF', npm_package: '@x/pdf' },
        { slug: 'ftp', name: 'FTP', download_url: 'ftp://x' },
      ],
      total: 42,
    };
    const m = await openSkills();
    expect(screen.getByRole('dialog')).toHaveTextContent('🧩 技能市场');
    expect(m.called('get_tool_skills')).toEqual([{ toolId: 'claude-code' }]);
    expect(seen.map((q) => q.toString())).toEqual(['per_page=50']);
    expect(screen.getByText('🌐 技能市场 (42)')).toBeInTheDocument();
    expect(document.querySelectorAll('.skills-grid .skill-card')).toHaveLength(2);
    expect(within(card('pdf')!).getByRole('button', { name: '安装' })).toBeEnabled();
    expect(within(card('ftp')!).getByRole('button', { name: '纯展示' })).toBeDisabled();

    fireEvent.click(screen.getByRole('tab', { name: 'AI编程' }));
    await settle();
    expect(seen.at(-1)!.toString()).toBe('per_page=50&category=coding');
  });

  it('reports a market that cannot be loaded', async () => {
    market = 'fail';
    await openSkills();
    expect(screen.getByText('❌ 加载技能市场失败')).toBeInTheDocument();
  });

  it('says the market is not set up while its address is the placeholder, and fetches nothing', async () => {
    // msw refuses any request it was not told about, the placeholder host included.
    await openSkills({ over: { get_setting: () => null } });
    expect(screen.getByText('技能市场服务未配置：请设置 web_base_url')).toBeInTheDocument();
    expect(seen).toHaveLength(0);
  });

  it('installs by npm or by download, records the call, then counts the skill as installed', async () => {
    market = {
      skills: [
        { slug: 'pdf', name: 'PDF', npm_package: '@x/pdf' },
        { slug: 'zip', name: 'Zipped', link: 'https://x/page', download_url: 'https://x/zip.zip' },
      ],
      total: 2,
    };
    const m = await openSkills();
    fireEvent.click(within(card('pdf')!).getByRole('button', { name: '安装' }));
    await settle();
    expect(m.called('install_skill_via_npm')).toEqual([{ packageName: '@x/pdf', name: 'PDF', slug: 'pdf' }]);
    expect(m.called('log_skill_invoke')).toEqual([{ toolId: 'claude-code', skillSlug: 'pdf', skillName: 'PDF' }]);
    expect(screen.getByRole('status')).toHaveTextContent('✅ PDF 安装成功');
    expect(screen.getByText('📦 已安装技能 (1)')).toBeInTheDocument();
    expect(m.called('get_tool_skills')).toHaveLength(2);

    fireEvent.click(within(card('zip')!).getByRole('button', { name: '安装' }));
    await settle();
    expect(m.called('install_skill_from_market')).toEqual([
      { slug: 'zip', name: 'Zipped', downloadUrl: 'https://x/zip.zip' },
    ]);

    // An installed entry uninstalls on a click.
    fireEvent.click(within(card('pdf')!).getByRole('button', { name: '已安装' }));
    await settle();
    expect(m.called('uninstall_skill')).toEqual([{ slug: 'pdf' }]);
    expect(screen.getByRole('status')).toHaveTextContent('✅ pdf 已卸载');
  });

  it('reports a failed installation and records nothing', async () => {
    market = { skills: [{ slug: 'pdf', name: 'PDF', npm_package: '@x/pdf' }], total: 1 };
    const m = await openSkills({ over: { install_skill_via_npm: () => Promise.reject('npm 安装失败: E404') } });
    fireEvent.click(within(card('pdf')!).getByRole('button', { name: '安装' }));
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('❌ 安装失败: npm 安装失败: E404');
    expect(m.called('log_skill_invoke')).toEqual([]);
  });

  it('searches through the backend; hits install from their download address; an empty query reloads', async () => {
    market = { skills: [], total: 0 };
    let fail = false;
    const m = await openSkills({
      over: {
        search_skills: () =>
          fail
            ? Promise.reject('搜索失败: timeout')
            : [
                {
                  slug: 's',
                  name: 'S',
                  description: '',
                  category: '',
                  author: '',
                  version: '',
                  download_url: '/dl/s.zip',
                  downloadable: true,
                },
                {
                  slug: 's',
                  name: 'S again',
                  description: '',
                  category: '',
                  author: '',
                  version: '',
                  download_url: '',
                  downloadable: true,
                },
              ],
      },
    });
    const box = screen.getByLabelText('搜索技能');
    fireEvent.change(box, { target: { value: '  pdf  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    expect(m.called('search_skills')).toEqual([{ query: 'pdf', limit: 50 }]);
    expect(screen.getByText('🌐 技能市场 (2)')).toBeInTheDocument();
    expect(document.querySelectorAll('.skills-grid .skill-card')).toHaveLength(1);
    fireEvent.click(within(card('s')!).getByRole('button', { name: '安装' }));
    await settle();
    expect(m.called('install_skill_from_market')).toEqual([{ slug: 's', name: 'S', downloadUrl: '/dl/s.zip' }]);

    fail = true;
    fireEvent.click(screen.getByRole('button', { name: '搜索' }));
    await settle();
    expect(screen.getByText('❌ 搜索失败: 搜索失败: timeout')).toBeInTheDocument();

    const before = seen.length;
    fireEvent.change(box, { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: '搜索' }));
    await settle();
    expect(seen.length).toBe(before + 1);
    expect(m.called('search_skills')).toHaveLength(2);
  });
});

describe('installed skills', () => {
  it('names skills from their readme, marks saved-only ones and installs them', async () => {
    const m = await openSkills({
      installed: [
        { slug: 'writer', savedOnly: false },
        { slug: 'draft', savedOnly: true },
      ],
      readmes: { writer: '---\nname: "写作助手"\n---\n' },
      over: { install_saved_skill: (a) => `技能 '${a.slug}' 安装成功` },
    });
    expect(screen.getByText('📦 已安装技能 (2)')).toBeInTheDocument();
    expect(row('writer')).toHaveTextContent('写作助手');
    expect(within(row('writer')).getByRole('button', { name: '⬇ 下载' })).toBeInTheDocument();
    expect(row('draft')).toHaveTextContent('draft');
    expect(row('draft')).toHaveTextContent('仅保存');
    fireEvent.click(within(row('draft')).getByRole('button', { name: '🚀 去安装' }));
    await settle();
    expect(m.called('install_saved_skill')).toEqual([{ slug: 'draft' }]);
    expect(screen.getByRole('status')).toHaveTextContent("✅ 技能 'draft' 安装成功");
  });

  it('exports to the chosen file with ".zip" added when missing', async () => {
    const m = await openSkills({
      installed: [{ slug: 'writer', savedOnly: false }],
      over: { export_skill_zip: (a) => `技能 '${a.slug}' 已导出到 ${a.savePath}` },
    });
    vi.mocked(m.host.dialog.save).mockResolvedValueOnce('/home/u/out').mockResolvedValueOnce(null);
    fireEvent.click(within(row('writer')).getByRole('button', { name: '⬇ 下载' }));
    await settle();
    expect(vi.mocked(m.host.dialog.save).mock.calls[0]![0]).toMatchObject({
      filters: [{ name: 'ZIP', extensions: ['zip'] }],
    });
    expect(m.called('export_skill_zip')).toEqual([{ slug: 'writer', savePath: '/home/u/out.zip' }]);
    expect(screen.getByRole('status')).toHaveTextContent('📦 writer 已导出');
    fireEvent.click(within(row('writer')).getByRole('button', { name: '⬇ 下载' }));
    await settle();
    expect(m.called('export_skill_zip')).toHaveLength(1);
  });

  it('shows "⚡ 调用中" from a skill-invoked event until the chat finishes', async () => {
    const m = await openSkills({ installed: [{ slug: 'writer', savedOnly: false }] });
    expect(row('writer')).not.toHaveTextContent('⚡ 调用中');
    m.emit('skill-invoked', { id: 3, tool_id: 'claude-code', skill_slug: 'writer', skill_name: 'w', created_at: '' });
    expect(row('writer')).toHaveTextContent('⚡ 调用中');
    m.emit('chat-finished', { tool_id: 'claude-code' });
    expect(row('writer')).not.toHaveTextContent('⚡ 调用中');
  });
});

describe('upload', () => {
  async function openUpload(over: Record<string, Handler> = {}) {
    const m = await openSkills({
      over: {
        preview_local_skill: () => ({
          slug: 'Pdf Tools',
          name: 'PDF 工具',
          description: '读 PDF',
          category: '',
          author: '',
          version: '',
          download_url: '',
          downloadable: false,
        }),
        upload_skill_local: (a) => `技能 '${a.slug}' 已保存到本地 skills 目录`,
        install_local_skill: (a) => `技能 '${a.slug}' 安装成功`,
        ...over,
      },
    });
    fireEvent.click(screen.getByRole('button', { name: '📤 上传技能' }));
    return m;
  }

  it('needs a file, a name and a slug', async () => {
    const m = await openUpload();
    fireEvent.click(screen.getByRole('button', { name: '📁 仅保存' }));
    expect(screen.getByText('请填写完整信息')).toBeInTheDocument();
    expect(m.called('upload_skill_local')).toEqual([]);
  });

  it('previews the chosen ZIP, derives the slug from a typed name and saves it', async () => {
    const m = await openUpload();
    vi.mocked(m.host.dialog.open).mockResolvedValueOnce('/home/u/pdf.zip');
    fireEvent.click(screen.getByRole('button', { name: '选择文件' }));
    await settle();
    expect(vi.mocked(m.host.dialog.open).mock.calls[0]![0]).toMatchObject({
      filters: [{ name: 'Skill Package', extensions: ['zip'] }],
    });
    expect(m.called('preview_local_skill')).toEqual([{ zipPath: '/home/u/pdf.zip' }]);
    expect(screen.getByLabelText('技能名称')).toHaveValue('PDF 工具');
    expect(screen.getByLabelText('技能 Slug')).toHaveValue('pdf-tools');

    fireEvent.change(screen.getByLabelText('技能名称'), { target: { value: 'My Skill!' } });
    expect(screen.getByLabelText('技能 Slug')).toHaveValue('my-skill');
    fireEvent.change(screen.getByLabelText('技能 Slug'), { target: { value: 'My Skill_2' } });
    expect(screen.getByLabelText('技能 Slug')).toHaveValue('my-skill_2');

    fireEvent.click(screen.getByRole('button', { name: '📁 仅保存' }));
    await settle();
    expect(m.called('upload_skill_local')).toEqual([{ zipPath: '/home/u/pdf.zip', slug: 'my-skill_2' }]);
    expect(screen.getByRole('status')).toHaveTextContent('📁 技能 "My Skill!" 已保存');
    expect(screen.queryByRole('button', { name: '📁 仅保存' })).toBeNull();
  });

  it('installs and reloads, keeping the form open on a refusal', async () => {
    let refuse = true;
    const m = await openUpload({
      install_local_skill: (a) =>
        refuse ? Promise.reject(`技能 '${a.slug}' 已存在，请先卸载或换一个 slug`) : `技能 '${a.slug}' 安装成功`,
    });
    vi.mocked(m.host.dialog.open).mockResolvedValueOnce('/home/u/pdf.zip');
    fireEvent.click(screen.getByRole('button', { name: '选择文件' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '✅ 安装技能' }));
    await settle();
    expect(screen.getByText("❌ 技能 'pdf-tools' 已存在，请先卸载或换一个 slug")).toBeInTheDocument();
    refuse = false;
    const loads = m.called('get_installed_skills').length;
    fireEvent.click(screen.getByRole('button', { name: '✅ 安装技能' }));
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent("✅ 技能 'pdf-tools' 安装成功");
    expect(m.called('get_installed_skills').length).toBe(loads + 1);
  });

  it('shows a preview failure', async () => {
    const m = await openUpload({ preview_local_skill: () => Promise.reject('无效的 ZIP 文件: truncated') });
    vi.mocked(m.host.dialog.open).mockResolvedValueOnce('/home/u/bad.zip');
    fireEvent.click(screen.getByRole('button', { name: '选择文件' }));
    await settle();
    expect(screen.getByText('❌ 无效的 ZIP 文件: truncated')).toBeInTheDocument();
  });
});

describe('more skills', () => {
  it('lists repository-only skills and copies their install command for 2 s', async () => {
    market = { skills: [], total: 0 };
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const m = await openSkills();
    fireEvent.click(screen.getByRole('button', { name: '更多技能' }));
    await settle();
    expect(seen.at(-1)!.toString()).toBe('per_page=300&all=1');
    const dlg = screen.getByText('🐙 GitHub 开源技能').closest('.modal') as HTMLElement;
    expect(dlg.querySelectorAll('[data-slug]')).toHaveLength(1);
    fireEvent.click(within(dlg).getByRole('button', { name: '📋 复制' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith('npx skills add repo-only -g');
    expect(within(dlg).getByRole('button', { name: '✅ 已复制' })).toBeInTheDocument();
    await advance(2000);
    expect(within(dlg).getByRole('button', { name: '📋 复制' })).toBeInTheDocument();

    fireEvent.click(within(dlg).getByText('Repo Only'));
    await flush();
    expect(m.called('log_skill_invoke')).toEqual([
      { toolId: 'claude-code', skillSlug: 'repo-only', skillName: 'Repo Only' },
    ]);

    fireEvent.click(within(dlg).getByRole('button', { name: '🌐 浏览全部技能' }));
    await settle();
    expect(m.host.shell.open).toHaveBeenCalledWith(`${BASE}/skills`);
  });
});

describe('built-in skills', () => {
  const bundled: LocalSkill[] = [
    {
      name: '代码审查',
      slug: 'code-review',
      description: '审查代码',
      source: 'bundled',
      category: 'coding',
      author: 'Tarnwick',
      version: '1.0.0',
    },
    {
      name: '写作',
      slug: 'writing',
      description: '',
      source: 'bundled',
      category: 'writing',
      author: '',
      version: '2',
    },
  ];

  // The chat view opens this dialog; here it gets a bare application context.
  function renderBundled(handlers: Record<string, Handler>) {
    const m = mockHost(handlers);
    const app = { activeTool: 'codex', toast: vi.fn(), closeDialog: vi.fn() };
    render(
      <AppContext.Provider value={app as unknown as AppContextValue}>
        <BundledSkillsDialog />
      </AppContext.Provider>,
    );
    return { m, app };
  }

  it('lists the catalogue and records the picked skill for the active tool, then closes', async () => {
    const { m, app } = renderBundled({ get_bundled_skills: () => bundled, log_skill_invoke: () => 7 });
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('📦 内置技能 (2)');
    expect(screen.getByRole('dialog')).toHaveTextContent('v1.0.0');
    fireEvent.click(screen.getByText('代码审查'));
    await flush();
    expect(m.called('log_skill_invoke')).toEqual([
      { toolId: 'codex', skillSlug: 'code-review', skillName: '代码审查' },
    ]);
    expect(app.toast).toHaveBeenCalledWith('已调用 代码审查');
    expect(app.closeDialog).toHaveBeenCalled();
  });

  it('reports a catalogue or a call that fails, and stays open', async () => {
    const { app } = renderBundled({ get_bundled_skills: () => Promise.reject('解析 skills.json 失败: eof') });
    await flush();
    expect(app.toast).toHaveBeenCalledWith('加载内置技能失败');
    cleanup();
    const second = renderBundled({
      get_bundled_skills: () => bundled,
      log_skill_invoke: () => Promise.reject('DB insert failed: busy'),
    });
    await flush();
    fireEvent.click(screen.getByText('写作'));
    await flush();
    expect(second.app.toast).toHaveBeenCalledWith('调用技能失败');
    expect(second.app.closeDialog).not.toHaveBeenCalled();
  });
});
